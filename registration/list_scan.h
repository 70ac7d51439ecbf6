// Reading a list that another process may be writing: the scans both
// operations share. Internal to the list's operations.
#pragma once

#include "platform/file.h"
#include "platform/file_faults.h"
#include "registration/object_entry.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace opcreg {

// Entries moved per read or write: the memory an operation needs, whatever
// the list's size.
inline constexpr std::size_t kEntriesPerBlock = 4096;

inline std::uint64_t WholeEnd(std::uint64_t size) { return size - size % kEntrySize; }

// Reads the whole entries of file from offset `from` to its end as it is
// while they are read, handing them to visit a block at a time with the
// offset of the first: entries that another process appends meanwhile are
// read too, and a file cut short ends the scan at its new end. Returns the
// end of the last whole entry read; fragment, when given, hears how many
// bytes followed it.
template <class Visit>
std::uint64_t Scan(File& file, std::uint64_t from, std::vector<ObjectEntry>& block, Visit visit,
                   const FaultPoint* afterFirstBlock = nullptr, std::size_t* fragment = nullptr) {
    auto* bytes = reinterpret_cast<char*>(block.data());
    const std::size_t capacity = block.size() * kEntrySize;
    std::size_t held = 0;  // bytes at the block's start that are not yet a whole entry
    // Plain reads from one position cost the least per call.
    file.Seek(from);
    for (int reads = 0;; ++reads) {
        if (reads == 1 && afterFirstBlock) FileFaults::Point(*afterFirstBlock);
        const std::size_t got = file.Read(bytes + held, capacity - held);
        if (got == 0) {
            if (fragment) *fragment = held;
            return from;
        }
        held += got;
        const std::size_t whole = held / kEntrySize;
        if (whole) visit(block.data(), whole, from);
        held -= whole * kEntrySize;
        std::memmove(bytes, bytes + whole * kEntrySize, held);
        from += whole * kEntrySize;
    }
}

// Reads what another process appended to the list after `read`, or the
// whole list again where it was cut below `read`; answers how far it read.
template <class Visit>
std::uint64_t CatchUp(File& list, std::uint64_t read, std::vector<ObjectEntry>& block, Visit visit) {
    const std::uint64_t whole = WholeEnd(list.Size());
    if (whole == read) return read;
    return Scan(list, whole > read ? read : 0, block, visit);
}

}  // namespace opcreg

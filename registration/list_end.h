// Appending to a list at its end as it is, beside a server that may be
// appending too, possibly in pieces: waiting for a whole end, writing,
// reading back. Internal to the list's operations.
#pragma once

#include "platform/file.h"
#include "registration/object_entry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opcreg {

// Opens path, waiting out a refusal by another process (WaitOut).
File OpenWaiting(const std::wstring& path, File::Mode mode);

// A trailing fragment across looks at it, and whether it is still coming: a
// writer of an entry in pieces either writes the next piece soon or holds the
// list between them; a fragment that does neither is dead.
class FragmentWatch {
public:
    // Whether a fragment that leaves the list at size may still become an
    // entry; list may be closed and opened again to ask.
    bool StillComing(File& list, std::uint64_t size);

private:
    std::uint64_t size_ = 0;  // the list's when last seen; 0: no fragment yet
    std::uint64_t started_ = 0, grew_ = 0;  // MillisecondsNow()
    std::optional<std::uint64_t> askedAt_;
    bool held_ = false;
};

// The list's end as an append finds it: its size, and the bytes of a dead
// fragment there, kept to be written back should a write over them fail.
struct ListEnd {
    std::uint64_t size = 0;
    std::string fragment;
};

// Waits while a fragment at the list's end may still become an entry.
// Answers as soon as the end is whole, its fragment is dead, or whole entries
// came past `read` (which the caller reads first).
ListEnd WaitForWholeEnd(File& list, std::uint64_t read, FragmentWatch& watch);

// The bytes of entries that an operation writes.
using Bytes = std::string_view;
inline Bytes AsBytes(const std::vector<ObjectEntry>& entries) {
    return {reinterpret_cast<const char*>(entries.data()), entries.size() * kEntrySize};
}

// Writes entries after the list's last whole entry, at firstEnd, and reads
// them back; where another process wrote over them, look() finds the end
// anew (nothing: there is nothing more to write), may leave fewer entries to
// write, and they go again, for about 2 s. A failure after they landed takes
// them back where it can.
void WriteUntilInPlace(File& list, const std::vector<ObjectEntry>& entries, const ListEnd& firstEnd,
                       const std::function<std::optional<ListEnd>()>& look);

// The end of a list that only gets entries appended, once nothing more is
// coming there for now.
ListEnd EndForAppending(File& list);

}  // namespace opcreg

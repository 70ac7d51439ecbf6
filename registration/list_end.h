// Appending to a list at its end as it is, beside a server that may be
// appending too, possibly in pieces: waiting for a whole end, writing,
// reading back. Internal to the list's operations.
#pragma once

#include "platform/error.h"
#include "platform/file.h"
#include "registration/object_entry.h"

#include <cstdint>
#include <optional>
#include <span>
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

// One attempt at writing entries after the list's last whole entry, at end
// (see WaitForWholeEnd), reading them back: whether they are there, whole,
// once. Where they landed after a piece of another writer's entry, the list
// is mended first: that entry ends whole and nothing after it is shifted.
// Where they are not there, another process wrote over them or they were
// taken out again, and the list holds nothing of theirs outside a whole
// entry: the caller looks again and tries again, for about 2 s
// (RetrySchedule), then raises WrittenOver. A failure takes back what
// landed where it can. They are read back through scratch where one is
// given (a block the caller has touched already costs less than fresh
// memory of their size).
bool WriteInPlace(File& list, const ListEnd& end, Bytes entries, std::span<ObjectEntry> scratch = {});
IoError WrittenOver(const File& list);

// The end of a list that only gets entries appended, once nothing more is
// coming there for now.
ListEnd EndForAppending(File& list);

}  // namespace opcreg

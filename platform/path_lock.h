// Serialises the instances of this program that work on one file.
//
// The lock is a named mutex in the session's namespace whose name the caller
// derives from the file's full path (case folded) with NameFor, so it costs
// the file itself nothing: readers that only open the file are never held up by it, and no
// handle on the file stays open while another instance replaces it. A lock
// abandoned by a process that died is taken over.
//
// The wait is bounded: an instance that stops while it holds the lock (frozen,
// or stuck on a stalled network drive) must not hold every later one for
// ever. The constructor blocks the calling thread until the lock is ours or
// waitMs have passed in all, however many instances came first; then it
// throws IoError with code IoError::kTimedOut and the caller's busyMessage.
#pragma once

#include "platform/handle.h"

#include <string>

namespace opcreg {

class PathLock {
public:
    PathLock(const std::wstring& name, const std::wstring& busyMessage, unsigned long waitMs);
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    ~PathLock();

    // The lock's name for path: prefix and a hash of its full path.
    static std::wstring NameFor(const std::wstring& prefix, const std::wstring& path);

private:
    UniqueKernelHandle mutex_;
};

}  // namespace opcreg

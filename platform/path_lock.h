// Serialises the instances of this program that work in one folder.
//
// The lock is a named mutex in the session's namespace whose name the caller
// derives from the folder's identity with NameForFolder: its volume's serial
// number and its file index, the same through every spelling of the folder
// (another case, a \\?\ prefix, another drive letter, a short name, a link).
// It costs the files themselves nothing: readers that only open them are
// never held up by it, and no handle on them stays open while another
// instance replaces one. A lock abandoned by a process that died is taken
// over.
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

    // The lock's name for folder: prefix and the folder's identity. A folder
    // that cannot be opened throws the failure its open met, as a path in it
    // would meet it (one that is not there: the path not found).
    static std::wstring NameForFolder(const std::wstring& prefix, const std::wstring& folder);

private:
    UniqueKernelHandle mutex_;
};

}  // namespace opcreg

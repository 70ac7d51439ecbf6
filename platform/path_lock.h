// Serialises the instances of this program that work on one file.
//
// The lock is a named mutex in the session's namespace whose name is derived
// from the file's full path (case folded), so it costs the file itself
// nothing: readers that only open the file are never held up by it, and no
// handle on the file stays open while another instance replaces it. A lock
// abandoned by a process that died is taken over.
#pragma once

#include <string>

namespace opcreg {

class PathLock {
public:
    explicit PathLock(const std::wstring& path);  // waits until the lock is ours
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    ~PathLock();

    // The mutex name for path, exposed for tests.
    static std::wstring NameFor(const std::wstring& path);

private:
    void* mutex_;
};

}  // namespace opcreg

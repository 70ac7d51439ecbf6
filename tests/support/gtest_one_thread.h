// Forced into the test framework's own sources in the 32-bit build, which
// builds it for one thread (see tests/CMakeLists.txt). Its death tests, used
// by no test here, still name this handle owner, which that build leaves out.
#pragma once

#include <windows.h>

namespace testing::internal {

class AutoHandle {
public:
    using Handle = void*;
    AutoHandle() = default;
    explicit AutoHandle(Handle handle) : handle_(handle) {}
    ~AutoHandle() { Reset(); }
    AutoHandle(const AutoHandle&) = delete;
    AutoHandle& operator=(const AutoHandle&) = delete;

    Handle Get() const { return handle_; }
    void Reset(Handle handle = INVALID_HANDLE_VALUE) {
        // The calls that give handles say "none" with either value.
        if (handle_ != handle && handle_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace testing::internal

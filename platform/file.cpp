#include "platform/file.h"

#include "platform/error.h"
#include "platform/win.h"


namespace opcreg {
namespace {

struct Fault {
    int countdown = 0;
    FileFaults::Kind kind = FileFaults::Kind::Fail;
    unsigned long code = 0;
    bool fired = false;
};
Fault g_fault;

enum class Injected { None, Fail, Short };

Injected NextStep() {
    if (g_fault.countdown <= 0 || --g_fault.countdown > 0) return Injected::None;
    g_fault.fired = true;
    ::SetLastError(g_fault.code);
    return g_fault.kind == FileFaults::Kind::Short ? Injected::Short : Injected::Fail;
}

// Passing sharing violations (scanners, indexers) deserve a few short
// retries before they are reported.
bool IsSharingError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

template <class Step, class Retryable>
bool WithRetries(Step step, Retryable retryable) {
    static constexpr DWORD kDelaysMs[] = {1, 10, 20, 40};
    for (DWORD delay : kDelaysMs) {
        if (step()) return true;
        DWORD error = ::GetLastError();
        if (!retryable(error)) return false;
        ::Sleep(delay);
    }
    return step();
}

[[noreturn]] void ThrowLastError() { throw IoError(::GetLastError()); }

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

}  // namespace

File File::Open(const std::wstring& path, Mode mode) {
    DWORD disposition = mode == Mode::OpenExisting ? OPEN_EXISTING
                        : mode == Mode::OpenAlways ? OPEN_ALWAYS
                                                   : CREATE_ALWAYS;
    HANDLE h = INVALID_HANDLE_VALUE;
    bool ok = NextStep() == Injected::None && WithRetries([&] {
        h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h != INVALID_HANDLE_VALUE;
    }, IsSharingError);
    if (!ok) ThrowLastError();
    return File(h);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (H(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(H(handle_));
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

File::~File() {
    if (H(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(H(handle_));
}

std::uint64_t File::Size() {
    LARGE_INTEGER size{};
    if (NextStep() != Injected::None || !::GetFileSizeEx(H(handle_), &size)) ThrowLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (NextStep() != Injected::None || !::SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN))
        ThrowLastError();
}

std::size_t File::Read(void* buffer, std::size_t size) {
    Injected fault = NextStep();
    if (fault == Injected::Fail) ThrowLastError();
    if (fault == Injected::Short) size /= 2;
    DWORD done = 0;
    if (!::ReadFile(H(handle_), buffer, static_cast<DWORD>(size), &done, nullptr)) ThrowLastError();
    return done;
}

std::size_t File::Write(const void* buffer, std::size_t size) {
    Injected fault = NextStep();
    if (fault == Injected::Fail) ThrowLastError();
    if (fault == Injected::Short) size /= 2;
    DWORD done = 0;
    if (!::WriteFile(H(handle_), buffer, static_cast<DWORD>(size), &done, nullptr)) ThrowLastError();
    return done;
}

void File::Flush() {
    if (NextStep() != Injected::None || !::FlushFileBuffers(H(handle_))) ThrowLastError();
}

void File::Close() {
    // The handle is gone whatever the outcome: a failed close is not retried.
    HANDLE h = H(std::exchange(handle_, INVALID_HANDLE_VALUE));
    bool injected = NextStep() != Injected::None;
    DWORD injectedError = ::GetLastError();
    if (!::CloseHandle(h)) ThrowLastError();
    if (injected) throw IoError(injectedError);
}

void MoveReplacing(const std::wstring& from, const std::wstring& to) {
    // A reader that holds the target open for a moment refuses the move with
    // access denied on some systems, with a sharing violation on others.
    bool ok = NextStep() == Injected::None && WithRetries([&] {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }, [](DWORD error) { return IsSharingError(error) || error == ERROR_ACCESS_DENIED; });
    if (!ok) ThrowLastError();
}

void DeleteFileQuietly(const std::wstring& path) { ::DeleteFileW(path.c_str()); }

std::wstring FullPath(const std::wstring& path) {
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

namespace FileFaults {
void Arm(int nth, Kind kind, unsigned long code) { g_fault = Fault{nth, kind, code, false}; }
void Disarm() { g_fault = Fault{}; }
bool Fired() { return g_fault.fired; }
}  // namespace FileFaults

}  // namespace opcreg

#include "platform/file.h"

#include "platform/error.h"
#include "platform/win.h"

#ifdef OPCREG_FILE_FAULTS
#include "platform/file_faults.h"
#endif

namespace opcreg {
namespace {

enum class Injected { None, Fail, Short };

#ifdef OPCREG_FILE_FAULTS
struct Fault {
    int countdown = 0;
    FileFaults::Kind kind = FileFaults::Kind::Fail;
    unsigned long code = 0;
    bool fired = false;
    int actionCountdown = 0;
    std::function<void()> action;
};
Fault g_fault;

Injected NextStep() {
    if (g_fault.actionCountdown > 0 && --g_fault.actionCountdown == 0) {
        g_fault.fired = true;
        std::exchange(g_fault.action, {})();
    }
    if (g_fault.countdown <= 0 || --g_fault.countdown > 0) return Injected::None;
    g_fault.fired = true;
    ::SetLastError(g_fault.code);
    return g_fault.kind == FileFaults::Kind::Short ? Injected::Short : Injected::Fail;
}
#else
constexpr Injected NextStep() { return Injected::None; }
#endif

bool IsSharingError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Tries step until it succeeds or fails for good; a refusal that retryable
// accepts is tried again after a growing pause, about two seconds in all.
// An attempt that ready (run before each new one) refuses is left out.
template <class Step, class Retryable>
bool WithRetries(Step step, Retryable retryable, const std::function<bool()>& ready = {}) {
    static constexpr DWORD kDelaysMs[] = {1, 2, 4, 8, 16, 32, 64, 128, 250, 250, 250, 250, 250, 250, 250};
    bool attempt = true;
    for (DWORD delay : kDelaysMs) {
        if (attempt) {
            if (step()) return true;
            if (!retryable(::GetLastError())) return false;
        }
        ::Sleep(delay);
        attempt = !ready || ready();
    }
    return attempt && step();
}

[[noreturn]] void ThrowLastError() { throw IoError(::GetLastError()); }

// Opens path for reading and writing, shared for both; created tells whether
// this call made the file. A failure leaves its code as the last error.
HANDLE CreateShared(const std::wstring& path, File::Mode mode, bool& created) {
    const DWORD disposition = mode == File::Mode::OpenExisting ? OPEN_EXISTING
                              : mode == File::Mode::OpenAlways ? OPEN_ALWAYS
                                                               : CREATE_ALWAYS;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    created = h != INVALID_HANDLE_VALUE && mode != File::Mode::OpenExisting && ::GetLastError() != ERROR_ALREADY_EXISTS;
    return h;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The one write: at the current position when offset is null, else at
// *offset. A Short fault moves half of what was asked.
void WriteAll(HANDLE h, const std::uint64_t* offset, const void* data, std::size_t size) {
    const Injected fault = NextStep();
    if (fault == Injected::Fail) ThrowLastError();
    const std::size_t asked = fault == Injected::Short ? size / 2 : size;
    OVERLAPPED at = offset ? At(*offset) : OVERLAPPED{};
    DWORD done = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(asked), &done, offset ? &at : nullptr)) ThrowLastError();
    if (done != size) throw IoError(IoError::kShortWrite);
}

}  // namespace

File File::Open(const std::wstring& path, Mode mode) {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool created = false;
    const bool ok = NextStep() == Injected::None && WithRetries([&] {
        h = CreateShared(path, mode, created);
        return h != INVALID_HANDLE_VALUE;
    }, IsSharingError);
    if (!ok) ThrowLastError();
    return File(h, created);
}

std::optional<File> File::TryOpen(const std::wstring& path, Mode mode) {
    bool created = false;
    HANDLE h = NextStep() == Injected::None ? CreateShared(path, mode, created) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) return File(h, created);
    if (IsSharingError(::GetLastError())) return std::nullopt;
    ThrowLastError();
}

std::uint64_t File::Size() {
    LARGE_INTEGER size{};
    if (NextStep() != Injected::None || !::GetFileSizeEx(handle_.get(), &size)) ThrowLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (NextStep() != Injected::None || !::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN))
        ThrowLastError();
}

std::size_t File::Read(void* buffer, std::size_t size) {
    const Injected fault = NextStep();
    if (fault == Injected::Fail) ThrowLastError();
    if (fault == Injected::Short) size /= 2;
    DWORD done = 0;
    if (!::ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &done, nullptr)) ThrowLastError();
    return done;
}

void File::WriteWhole(const void* data, std::size_t size) { WriteAll(handle_.get(), nullptr, data, size); }

void File::WriteWholeAt(std::uint64_t offset, const void* data, std::size_t size) {
    WriteAll(handle_.get(), &offset, data, size);
}

void File::SetSize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (NextStep() != Injected::None ||
        !::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end))
        ThrowLastError();
}

void File::Flush() {
    if (NextStep() != Injected::None || !::FlushFileBuffers(handle_.get())) ThrowLastError();
}

void File::Close() {
    // The handle is gone whatever the outcome: a failed close is not retried.
    HANDLE h = handle_.release();
    const bool injected = NextStep() != Injected::None;
    const DWORD injectedError = ::GetLastError();
    if (!::CloseHandle(h)) ThrowLastError();
    if (injected) throw IoError(injectedError);
}

void MoveReplacing(const std::wstring& from, const std::wstring& to, const std::function<bool()>& beforeRetry) {
    // A reader that holds the target open for a moment refuses the move with
    // access denied on some systems, with a sharing violation on others.
    const bool ok = NextStep() == Injected::None && WithRetries([&] {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }, [](DWORD error) { return IsSharingError(error) || error == ERROR_ACCESS_DENIED; }, beforeRetry);
    if (!ok) ThrowLastError();
}

void DeleteFileQuietly(const std::wstring& path) { ::DeleteFileW(path.c_str()); }

void DeleteFileIfEmpty(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0)
        ::DeleteFileW(path.c_str());
}

std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

#ifdef OPCREG_FILE_FAULTS
namespace FileFaults {
void Arm(int nth, Kind kind, unsigned long code) {
    g_fault.countdown = nth;
    g_fault.kind = kind;
    g_fault.code = code;
    g_fault.fired = false;
}
void Before(int nth, std::function<void()> action) {
    g_fault.actionCountdown = nth;
    g_fault.action = std::move(action);
    g_fault.fired = false;
}
void Disarm() { g_fault = Fault{}; }
bool Fired() { return g_fault.fired; }
}  // namespace FileFaults
#endif

}  // namespace opcreg

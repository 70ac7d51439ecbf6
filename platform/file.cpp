#include "platform/file.h"

#include "platform/error.h"
#include "platform/win.h"

#include "platform/file_faults.h"

#include <algorithm>
#include <iterator>

#ifdef OPCREG_FILE_FAULTS
#include <string>
#include <vector>
#endif

namespace opcreg {
namespace {

enum class Injected { None, Fail, Short };

#ifdef OPCREG_FILE_FAULTS
struct ArmedPoint {
    std::string name;
    int countdown = 1;
    std::function<void()> action;
};
struct Faults {
    int countdown = 0;
    FileFaults::Kind kind = FileFaults::Kind::Fail;
    unsigned long code = 0;
    bool reached = false;
    std::vector<ArmedPoint> points;
    unsigned long retryBudgetMs = 0;  // 0: the program's own
};
Faults g_faults;

Injected NextStep() {
    if (g_faults.countdown <= 0) return Injected::None;
    if (g_faults.kind == FileFaults::Kind::FailLasting) {
        if (g_faults.countdown > 1) {
            --g_faults.countdown;
            return Injected::None;
        }
    } else if (--g_faults.countdown > 0) {
        return Injected::None;
    }
    g_faults.reached = true;
    ::SetLastError(g_faults.code);
    return g_faults.kind == FileFaults::Kind::Short ? Injected::Short : Injected::Fail;
}
#else
constexpr Injected NextStep() { return Injected::None; }
#endif

constexpr unsigned long kRetryBudgetMs = 2000;

unsigned long RetryBudgetMs() {
#ifdef OPCREG_FILE_FAULTS
    if (g_faults.retryBudgetMs) return g_faults.retryBudgetMs;
#endif
    return kRetryBudgetMs;
}

bool IsSharingError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

[[noreturn]] void Throw(DWORD code) { throw IoError(code); }
[[noreturn]] void ThrowLastError() { Throw(::GetLastError()); }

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

// The one read, likewise.
std::size_t ReadSome(HANDLE h, const std::uint64_t* offset, void* buffer, std::size_t size) {
    const Injected fault = NextStep();
    if (fault == Injected::Fail) ThrowLastError();
    if (fault == Injected::Short) size /= 2;
    OVERLAPPED at = offset ? At(*offset) : OVERLAPPED{};
    DWORD done = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(size), &done, offset ? &at : nullptr) &&
        !(offset && ::GetLastError() == ERROR_HANDLE_EOF))
        ThrowLastError();
    return done;
}

}  // namespace

std::optional<File> File::TryOpen(const std::wstring& path, Mode mode, unsigned long* refused) {
    bool created = false;
    HANDLE h = NextStep() == Injected::None ? CreateShared(path, mode, created) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) return File(h, created);
    const DWORD error = ::GetLastError();
    if (!IsSharingError(error)) Throw(error);
    if (refused) *refused = error;
    return std::nullopt;
}

File File::Open(const std::wstring& path, Mode mode) {
    unsigned long refused = 0;
    if (std::optional<File> file = TryOpen(path, mode, &refused)) return std::move(*file);
    Throw(refused);
}

File File::OpenForReading(const std::wstring& path) {
    HANDLE h = NextStep() == Injected::None
                   ? ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                   : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) ThrowLastError();
    return File(h, false);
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

std::size_t File::Read(void* buffer, std::size_t size) { return ReadSome(handle_.get(), nullptr, buffer, size); }

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    return ReadSome(handle_.get(), &offset, buffer, size);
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

RetrySchedule::RetrySchedule() : deadline_(::GetTickCount64() + RetryBudgetMs()) {}

bool RetrySchedule::Pause() {
    // A short ramp for the refusals that last a moment, then pauses shorter
    // than the 10 ms a reader may leave between its holds, so that every such
    // gap meets an attempt.
    static constexpr DWORD kRampMs[] = {1, 2, 4};
    static constexpr DWORD kPauseMs = 5;
    const std::uint64_t now = ::GetTickCount64();
    if (now >= deadline_) return false;
    const DWORD pause = pauses_ < static_cast<int>(std::size(kRampMs)) ? kRampMs[pauses_] : kPauseMs;
    ++pauses_;
    ::Sleep(static_cast<DWORD>(std::min<std::uint64_t>(pause, deadline_ - now)));
    return true;
}

unsigned long TryMoveReplacing(const std::wstring& from, const std::wstring& to) {
    if (NextStep() != Injected::None) ThrowLastError();
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    // A reader that holds the target open refuses the move with access
    // denied on some systems, with a sharing violation on others.
    const DWORD error = ::GetLastError();
    if (IsSharingError(error) || error == ERROR_ACCESS_DENIED) return error;
    Throw(error);
}

unsigned long CheckReplaceable(const std::wstring& path) {
    if (NextStep() != Injected::None) ThrowLastError();
    // Asking for the right to delete is refused exactly when a holder does
    // not share deletion, which is what refuses a replacement.
    UniqueFile probe(::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = probe ? 0 : ::GetLastError();
    return IsSharingError(error) ? error : 0;
}

bool TryCreateLink(const std::wstring& link, const std::wstring& existing) {
    return NextStep() == Injected::None && ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr);
}

bool TryDeleteFile(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::optional<TemporaryFile> TemporaryFile::TryCreate(const std::wstring& path, unsigned long* refused) {
    std::optional<File> file = File::TryOpen(path, File::Mode::CreateAlways, refused);
    if (!file) return std::nullopt;
    return TemporaryFile(path, std::move(*file));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}

TemporaryFile::~TemporaryFile() {
    file_.reset();  // a file this program holds cannot be deleted
    if (owned_) ::DeleteFileW(path_.c_str());
}

void TemporaryFile::Close() {
    File file = std::move(*file_);
    file_.reset();
    file.Close();
}

bool TemporaryFile::TryReopen(unsigned long* refused) {
    file_ = File::TryOpen(path_, File::Mode::OpenExisting, refused);
    return file_.has_value();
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
    g_faults.countdown = nth;
    g_faults.kind = kind;
    g_faults.code = code;
    g_faults.reached = false;
}
void At(const char* name, std::function<void()> action, int nth) {
    g_faults.points.push_back({name, nth, std::move(action)});
}
void Disarm() { g_faults = Faults{}; }
bool Fired() {
    const bool stepReached = g_faults.countdown == 0 || g_faults.reached;
    return stepReached && std::all_of(g_faults.points.begin(), g_faults.points.end(),
                                      [](const ArmedPoint& p) { return !p.action; });
}
void SetRetryBudget(unsigned long ms) { g_faults.retryBudgetMs = ms; }
unsigned long RetryBudget() { return RetryBudgetMs(); }
void Point(const char* name) {
    for (ArmedPoint& p : g_faults.points)
        if (p.action && p.name == name && --p.countdown == 0) std::exchange(p.action, {})();
}
}  // namespace FileFaults
#else
void FileFaults::Point(const char*) {}
#endif

}  // namespace opcreg

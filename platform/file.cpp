#include "platform/file.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_faults.h"
#include "platform/win.h"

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
    FileFaults::Step failed;
    std::string lastPoint;  // the last point reached
    std::vector<ArmedPoint> points;
    unsigned long retryBudgetMs = 0;  // 0: the program's own
};
Faults g_faults;

Injected NextStep(const char* call, const std::wstring& path) {
    if (g_faults.countdown <= 0) return Injected::None;
    if (g_faults.kind == FileFaults::Kind::FailLasting) {
        if (g_faults.countdown > 1) {
            --g_faults.countdown;
            return Injected::None;
        }
    } else if (--g_faults.countdown > 0) {
        return Injected::None;
    }
    if (!g_faults.reached) g_faults.failed = {call, path, g_faults.lastPoint};
    g_faults.reached = true;
    ::SetLastError(g_faults.code);
    return g_faults.kind == FileFaults::Kind::Short ? Injected::Short : Injected::Fail;
}
#else
constexpr Injected NextStep(const char*, const std::wstring&) { return Injected::None; }
#endif

unsigned long g_refusalWaitMs = kRefusalWaitMs;

unsigned long RetryBudgetMs() {
#ifdef OPCREG_FILE_FAULTS
    if (g_faults.retryBudgetMs) return g_faults.retryBudgetMs;
#endif
    return g_refusalWaitMs;
}

bool IsSharingError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

[[noreturn]] void Throw(DWORD code, const std::wstring& path) { throw IoError(code).In(path); }

// Opens path shared as share says; created tells whether this call made the
// file. A failure leaves its code as the last error.
HANDLE CreateShared(const std::wstring& path, DWORD access, DWORD share, File::Mode mode, bool& created) {
    const DWORD disposition = mode == File::Mode::OpenExisting ? OPEN_EXISTING
                              : mode == File::Mode::OpenAlways ? OPEN_ALWAYS
                                                               : CREATE_ALWAYS;
    if (NextStep("open", path) != Injected::None) return INVALID_HANDLE_VALUE;
    HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    created = h != INVALID_HANDLE_VALUE && mode != File::Mode::OpenExisting && ::GetLastError() != ERROR_ALREADY_EXISTS;
    return h;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

void RaiseRefusal(Refusal code, const std::wstring& path) { Throw(code, path); }

Attempt<File> File::TryOpenShared(const std::wstring& path, unsigned long access, unsigned long share, Mode mode) {
    bool created = false;
    HANDLE h = CreateShared(path, access, share, mode, created);
    if (h != INVALID_HANDLE_VALUE) return File(h, created, path);
    const DWORD error = ::GetLastError();
    if (!IsSharingError(error)) Throw(error, path);
    return Attempt<File>::RefusedWith(error);
}

Attempt<File> File::TryOpen(const std::wstring& path, Mode mode) {
    return TryOpenShared(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, mode);
}

File File::OpenForReading(const std::wstring& path) {
    HANDLE h = NextStep("open", path) == Injected::None
                   ? ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                   : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), path);
    return File(h, false, path);
}

Attempt<File> File::TryOpenForReading(const std::wstring& path) {
    return TryOpenShared(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Mode::OpenExisting);
}

void File::Fail() const { Throw(::GetLastError(), path_); }

std::pair<std::uint64_t, std::uint64_t> File::Id() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (NextStep("id", path_) != Injected::None || !::GetFileInformationByHandle(handle_.get(), &info)) Fail();
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::uint64_t File::Size() {
    LARGE_INTEGER size{};
    if (NextStep("size", path_) != Injected::None || !::GetFileSizeEx(handle_.get(), &size)) Fail();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (NextStep("seek", path_) != Injected::None || !::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN))
        Fail();
}

std::size_t File::Read(void* buffer, std::size_t size) {
    const Injected fault = NextStep("read", path_);
    if (fault == Injected::Fail) Fail();
    if (fault == Injected::Short) size /= 2;
    DWORD done = 0;
    if (!::ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &done, nullptr)) Fail();
    return done;
}

std::size_t File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    const Injected fault = NextStep("read", path_);
    if (fault == Injected::Fail) Fail();
    if (fault == Injected::Short) size /= 2;
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    if (!::ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &done, &at) && ::GetLastError() != ERROR_HANDLE_EOF)
        Fail();
    return done;
}

void File::WriteWholeAt(std::uint64_t offset, const void* data, std::size_t size) {
    const Injected fault = NextStep("write", path_);
    if (fault == Injected::Fail) Fail();
    const std::size_t asked = fault == Injected::Short ? size / 2 : size;
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    if (!::WriteFile(handle_.get(), data, static_cast<DWORD>(asked), &done, &at)) Fail();
    if (done != size) Throw(IoError::kShortWrite, path_);
}

Appended File::Append(const void* data, std::size_t size) {
    const Injected fault = NextStep("append", path_);
    if (fault == Injected::Fail) return {0, 0, ::GetLastError()};
    const std::size_t asked = fault == Injected::Short ? size / 2 : size;
    // This offset puts the write at the end as it is at that moment: on
    // Windows in one step of the system's, so that nothing another process
    // appends meanwhile is written over; under Wine not in one step.
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD done = 0;
    const bool wrote = ::WriteFile(handle_.get(), data, static_cast<DWORD>(asked), &done, &atEnd);
    const DWORD error = wrote ? 0 : ::GetLastError();
    // The file pointer follows the bytes that landed, wherever the end was.
    LARGE_INTEGER end{};
    if (done && !::SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, &end, FILE_CURRENT)) return {0, 0, ::GetLastError()};
    const Appended appended{static_cast<std::uint64_t>(end.QuadPart) - done, done, error};
    if (!error && done != size) return {appended.at, appended.size, IoError::kShortWrite};
    return appended;
}

void File::SetSize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (NextStep("set size", path_) != Injected::None ||
        !::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end))
        Fail();
}

void File::Flush() {
    if (NextStep("flush", path_) != Injected::None || !::FlushFileBuffers(handle_.get())) Fail();
}

void File::Close() {
    // The handle is gone whatever the outcome: a failed close is not retried.
    HANDLE h = handle_.release();
    const bool injected = NextStep("close", path_) != Injected::None;
    const DWORD injectedError = ::GetLastError();
    if (!::CloseHandle(h)) Fail();
    if (injected) Throw(injectedError, path_);
}

RetrySchedule::RetrySchedule() : deadline_(MillisecondsNow() + RetryBudgetMs()) {}

bool RetrySchedule::Pause() {
    // A short ramp for the refusals that last a moment, then pauses shorter
    // than the 10 ms a reader may leave between its holds, so that every such
    // gap meets an attempt.
    static constexpr std::uint64_t kRampMs[] = {1, 2, 4};
    static constexpr std::uint64_t kPauseMs = 5;
    const std::uint64_t now = MillisecondsNow();
    if (now >= deadline_) return false;
    const std::uint64_t pause = pauses_ < static_cast<int>(std::size(kRampMs)) ? kRampMs[pauses_] : kPauseMs;
    ++pauses_;
    PauseFor(std::min(pause, deadline_ - now));
    return true;
}

bool RetrySchedule::TimeLeft() const { return MillisecondsNow() < deadline_; }

Refusal CheckReplaceable(const std::wstring& path) {
    if (NextStep("check", path) != Injected::None) Throw(::GetLastError(), path);
    // Asking for the right to delete is refused exactly when a holder does
    // not share deletion, which is what refuses a replacement.
    UniqueFile probe(::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = probe ? 0 : ::GetLastError();
    return IsSharingError(error) ? error : 0;
}

unsigned long CreateLink(const std::wstring& link, const std::wstring& existing) {
    if (NextStep("link", link) != Injected::None) return ::GetLastError();
    return ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr) ? 0 : ::GetLastError();
}

Refusal TryDeleteFile(const std::wstring& path) {
    if (NextStep("delete", path) == Injected::None && ::DeleteFileW(path.c_str())) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    // A file held without delete sharing refuses with access denied under
    // some systems, with a sharing violation under others.
    if (IsSharingError(error) || error == ERROR_ACCESS_DENIED) return error;
    Throw(error, path);
}

std::vector<std::wstring> FilesMatching(const std::wstring& pattern) {
    const std::size_t name = pattern.find_last_of(L"\\/:");
    const std::wstring folder = name == std::wstring::npos ? L"" : pattern.substr(0, name + 1);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(folder + data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return found;
}

Attempt<TemporaryFile> TemporaryFile::TryCreate(const std::wstring& path) {
    // Shared with no one, and held until it is moved or gone: a file of that
    // name that another process holds is a refusal, and nothing another
    // process opened can be what the move puts in the target's place.
    Attempt<File> file = File::TryOpenShared(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, File::Mode::CreateAlways);
    if (!file) return Attempt<TemporaryFile>::RefusedWith(file.Refused());
    return TemporaryFile(path, std::move(*file));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}

TemporaryFile::~TemporaryFile() {
    if (!owned_) return;
    // Gone as the handle closes: no moment in which another process could
    // open it first.
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool marked = ::SetFileInformationByHandle(file_->handle_.get(), FileDispositionInfo, &gone, sizeof gone);
    file_.reset();
    if (!marked) ::DeleteFileW(path_.c_str());
}

Refusal TemporaryFile::TryCommitOver(const std::wstring& target) {
    if (NextStep("move", target) != Injected::None) Throw(::GetLastError(), target);
    // Moved through its own handle: the file moved is the one written.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (::SetFileInformationByHandle(file_->handle_.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        owned_ = false;
        // It is the target now: held no longer than the move, and what a
        // close could fail to write was flushed before.
        file_.reset();
        return 0;
    }
    // A reader that holds the target open refuses the move with access
    // denied on some systems, with a sharing violation on others.
    const DWORD error = ::GetLastError();
    if (IsSharingError(error) || error == ERROR_ACCESS_DENIED) return error;
    Throw(error, target);
}

void SetRefusalWait(unsigned long ms) { g_refusalWaitMs = ms; }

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

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnlyFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

#ifdef OPCREG_FILE_FAULTS
namespace FileFaults {
void Arm(int nth, Kind kind, unsigned long code) {
    g_faults.countdown = nth;
    g_faults.kind = kind;
    g_faults.code = code;
    g_faults.reached = false;
    g_faults.failed = {};
    g_faults.lastPoint.clear();
}
void At(FaultPoint point, std::function<void()> action, int nth) { At(std::string(point.name), std::move(action), nth); }
void At(const std::string& name, std::function<void()> action, int nth) {
    g_faults.points.push_back({name, nth, std::move(action)});
}
void Disarm() { g_faults = Faults{}; }
bool Fired() {
    const bool stepReached = g_faults.countdown == 0 || g_faults.reached;
    return stepReached && std::all_of(g_faults.points.begin(), g_faults.points.end(),
                                      [](const ArmedPoint& p) { return !p.action; });
}
Step FailedStep() { return g_faults.failed; }
void SetRetryBudget(unsigned long ms) { g_faults.retryBudgetMs = ms; }
unsigned long RetryBudget() { return RetryBudgetMs(); }
void Point(FaultPoint point) {
    g_faults.lastPoint = point.name;
    for (ArmedPoint& p : g_faults.points)
        if (p.action && p.name == point.name && --p.countdown == 0) std::exchange(p.action, {})();
}
}  // namespace FileFaults
#else
void FileFaults::Point(FaultPoint) {}
#endif

}  // namespace opcreg

/*
 * Stamps each line, turns it to UTF-8 and either keeps or writes it. Until Open or Drop sets
 * decided_, lines gather in kept_; from then on file_ alone tells whether a line is written or
 * ignored. A failure to open or write leaves file_ empty, and Warn speaks only of the first.
 */
#include "tools/run_log.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "tools/console.h"

namespace opcreg {

void RunLog::Open(const std::wstring& path) {
    path_ = path;
    decided_ = true;
    // Appended only, and shared every way, so that calls side by side each
    // add whole lines and none holds the others out.
    file_.reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) Warn(::GetLastError());
    // After a failed opening Write returns at once for each of these, so the kept lines are lost
    // without further warnings.
    for (const std::string& line : kept_) Write(line);
    kept_.clear();
}

void RunLog::Drop() {
    decided_ = true;
    kept_.clear();
}

void RunLog::Line(const std::wstring& text) {
    if (decided_ && !file_) return;
    // Taken as the line comes, so a kept line shows its own time and not that of Open.
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    const std::wstring stamp = Decimal(now.wYear, 4) + L"-" + Decimal(now.wMonth, 2) + L"-" + Decimal(now.wDay, 2) +
                               L" " + Decimal(now.wHour, 2) + L":" + Decimal(now.wMinute, 2) + L":" +
                               Decimal(now.wSecond, 2) + L" opclist[" + Decimal(::GetCurrentProcessId()) + L"] ";
    std::string line = ToUtf8(stamp + text + L"\r\n");
    if (decided_)
        Write(line);
    else
        kept_.push_back(std::move(line));
}

void RunLog::Write(const std::string& line) {
    if (!file_) return;
    DWORD written = 0;
    // One write a line: appended whole wherever the others' lines end.
    const BOOL wrote = ::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // A short write counts as success to the system and sets no error, hence the code of our own.
    // Closing the file makes later calls of Line return early.
    if (!wrote || written != line.size()) {
        Warn(wrote ? IoError::kShortWrite : ::GetLastError());
        file_.reset();
    }
}

void RunLog::Warn(unsigned long code) {
    if (warned_) return;
    warned_ = true;
    PrintError(L"warning: the log " + path_ + L" cannot be written: " + IoErrorMessage(code) + L" (system code " +
               Decimal(code) + L"); the work goes on without it\n");
}

}  // namespace opcreg

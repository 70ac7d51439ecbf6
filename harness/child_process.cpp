/*
 * Builds a quoted command line, launches it and keeps the process handle in an object whose
 * destructor kills a child still running. Waiting, reading the exit code and killing share that
 * one handle, and an empty one, as a move leaves behind, counts as ended. The free functions work
 * out paths for callers.
 */
#include "harness/child_process.h"

#include "platform/win.h"

#include <algorithm>
#include <utility>

namespace opcreg::harness {

std::optional<Process> Process::Start(const std::wstring& program, const std::wstring& arguments,
                                      const StartOptions& options, unsigned long* error) {
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.showCommand) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.showCommand;
    }
    const bool redirected = options.output || options.error;
    if (redirected) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        // STARTF_USESTDHANDLES replaces all three handles together, so those not redirected must
        // be filled with the starter's own.
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = options.output ? options.output : ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = options.error ? options.error : ::GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handles are
    // inherited only when redirecting.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirected,
                          (redirected ? CREATE_NO_WINDOW : 0) | (options.detached ? DETACHED_PROCESS : 0), nullptr,
                          options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str(), &startup,
                          &info)) {
        if (error) *error = ::GetLastError();
        return std::nullopt;
    }
    const UniqueKernelHandle thread(info.hThread);
    return Process(info.hProcess, info.dwProcessId);
}

Process::~Process() { Kill(); }

bool Process::Ended(unsigned long timeoutMs) const {
    return !process_ || ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

unsigned long Process::ExitCode() const {
    // Stays kKilled when there is no handle to ask.
    DWORD code = kKilled;
    if (process_) ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void Process::Kill() {
    if (Ended()) return;
    ::TerminateProcess(process_.get(), kKilled);
    ::WaitForSingleObject(process_.get(), 10000);
}

std::wstring ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size, so only a smaller n is complete;
        // otherwise 260 grows to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring TempPath() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    // A result above MAX_PATH is the size needed, not a length written.
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
}

std::wstring WindowsPath(std::wstring path) {
    if (!path.empty() && path.front() == L'/') {
        std::replace(path.begin(), path.end(), L'/', L'\\');
        // For example, /tmp/a becomes Z:\tmp\a.
        path = L"Z:" + path;
    }
    return path;
}

}  // namespace opcreg::harness

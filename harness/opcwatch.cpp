// opcwatch: runs a program and tells what it showed, for a screen no one
// watches: the text of each window and message box that appeared, and how the
// program ended.
//
//   opcwatch.exe PROGRAM [ARGUMENTS...]
//
// PROGRAM starts without opcwatch's console, as from the desktop, and the
// windows of the processes it starts count as its own (an installer's
// actions, the console host's window of a console program): every window
// that comes up during the run is told, with the file name of its program
// where that is not PROGRAM. An argument holding a blank (or an empty one) is
// passed on in double quotes, any other as it is: installers read their
// switches (/S, /D=, _?=) only unquoted. The exit status is the program's, or
// 1 when it could not be started or had to be ended.
#include "harness/probe.h"
#include "platform/command_line.h"
#include "tools/console.h"

#include <string>
#include <vector>

namespace opcreg {
namespace {

std::wstring Joined(const std::vector<std::wstring>& texts) {
    std::wstring line;
    for (const std::wstring& text : texts) line += (line.empty() ? L"" : L" ") + text;
    return line;
}

std::wstring Arguments(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& a : args) {
        if (!line.empty()) line += L' ';
        line += a.empty() || a.find_first_of(L" \t") != std::wstring::npos ? L'"' + a + L'"' : a;
    }
    return line;
}

std::wstring Owner(const probe::WindowSeen& window) {
    return window.program.empty() ? L"" : L" (" + window.program + L")";
}

// A box is told when it was seen or said something, however briefly it
// lived: one that comes after the program's timer goes at once.
void Tell(const probe::WindowSeen& window) {
    if (window.className == probe::kBoxClass) {
        if (window.everVisible || !window.StaticTexts().empty())
            Print(L"message box \"" + window.text + L"\"" + Owner(window) + L": " + Joined(window.StaticTexts()) +
                  L"\n");
        return;
    }
    if (!window.everVisible) return;
    std::wstring line = L"window \"" + window.text + L"\"" + Owner(window);
    for (const probe::ChildSeen& child : window.children)
        if (child.className == probe::kPanelClass) line += L": " + child.text;
    Print(line + L"\n");
}

}  // namespace
}  // namespace opcreg

int main() {
    using namespace opcreg;
    std::vector<std::wstring> args = SplitCommandLine(::GetCommandLineW());
    if (args.empty() || args[0] == L"/?" || args[0] == L"--help") {
        Print(L"usage: opcwatch PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    probe::RunOptions options;
    options.program = args[0];
    options.arguments = Arguments({args.begin() + 1, args.end()});
    options.everyProcess = true;
    options.detached = true;
    options.timeout = std::chrono::seconds(60);
    const probe::Observation seen = probe::Run(options);
    if (!seen.started) {
        Print(L"cannot start " + options.program + L" (system error " + std::to_wstring(seen.startError) + L")\n");
        return 1;
    }
    for (const probe::WindowSeen& window : seen.windows) Tell(window);
    if (!seen.exited) {
        Print(L"still running after " + std::to_wstring(seen.lifetime.count()) + L" ms: ended it\n");
        return 1;
    }
    Print(L"ended with exit status " + std::to_wstring(seen.exitCode) + L" after " +
          std::to_wstring(seen.lifetime.count()) + L" ms\n");
    return static_cast<int>(seen.exitCode);
}

// opcwatch: runs a program and tells what it showed, for a screen no one
// watches: the text of each window and message box that appeared, and how the
// program ended.
//
//   opcwatch.exe PROGRAM [ARGUMENTS...]
//
// Each argument is passed on in double quotes. The exit status is the
// program's, or 1 when it could not be started or had to be ended.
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

// A box is told when it was seen or said something, however briefly it
// lived: one that comes after the program's timer goes at once.
void Tell(const probe::WindowSeen& window) {
    if (window.className == probe::kBoxClass) {
        if (window.everVisible || !window.StaticTexts().empty())
            Print(L"message box \"" + window.text + L"\": " + Joined(window.StaticTexts()) + L"\n");
        return;
    }
    if (!window.everVisible) return;
    std::wstring line = L"window \"" + window.text + L"\"";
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
    options.arguments = probe::Quoted({args.begin() + 1, args.end()});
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

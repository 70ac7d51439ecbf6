/*
 * Takes the command line and the executable's path from the system and derives the arguments and
 * the title from them.
 */
#include "platform/process.h"

#include "platform/command_line.h"
#include "platform/win.h"

namespace opcreg {

std::vector<std::wstring> ProgramArguments() { return SplitCommandLine(::GetCommandLineW()); }

std::wstring ApplicationTitle() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path cut short returns n equal to the buffer's size; double it and retry.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return ApplicationTitleFromPath(path);
}

std::wstring ApplicationTitleFromPath(std::wstring_view path) {
    if (auto slash = path.find_last_of(L"\\/:"); slash != std::wstring_view::npos)
        path.remove_prefix(slash + 1);
    // C:\Apps\MyTool.v2.exe gives Mytool; with no dot, the whole name stays.
    std::wstring title(path.substr(0, path.find(L'.')));
    if (title.size() > 1) ::CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
    return title;
}

}  // namespace opcreg

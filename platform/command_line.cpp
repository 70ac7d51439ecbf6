#include "platform/command_line.h"

namespace opcreg {
namespace {

bool IsBlank(wchar_t c) { return c >= 1 && c <= 32; }

// Reads the item that starts at or after pos; returns where reading stopped.
std::size_t NextItem(std::wstring_view line, std::size_t pos, std::wstring& item) {
    const std::size_t n = line.size();
    for (;;) {
        while (pos < n && IsBlank(line[pos])) ++pos;
        if (pos + 1 < n && line[pos] == L'"' && line[pos + 1] == L'"')
            pos += 2;
        else
            break;
    }
    item.clear();
    while (pos < n && !IsBlank(line[pos])) {
        if (line[pos] == L'"') {
            ++pos;
            while (pos < n && line[pos] != L'"') item += line[pos++];
            if (pos < n && line[pos] == L'"') ++pos;
        } else {
            item += line[pos++];
        }
    }
    return pos;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
    // The line ends at its first NUL, as the system's string does.
    commandLine = commandLine.substr(0, commandLine.find(L'\0'));
    std::vector<std::wstring> args;
    std::wstring item;
    std::size_t pos = NextItem(commandLine, 0, item);
    for (;;) {
        pos = NextItem(commandLine, pos, item);
        if (item.empty()) break;
        args.push_back(item);
    }
    return args;
}

}  // namespace opcreg

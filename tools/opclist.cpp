// opclist: prints the entries of an object list as the server will load them,
// decoded in this system's ANSI code page, marking damaged entries and any
// trailing fragment.
//
//   opclist.exe [list file | server folder]
//
// Without an argument it lists the installed server's list, found as the
// program finds it.
// The list is only read, and opened so that it blocks no one.
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/win.h"
#include "registration/install_command.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "tools/console.h"

#include <string>
#include <vector>

namespace opcreg {
namespace {

std::wstring Describe(const ObjectEntry& entry) {
    std::wstring line = DecodeAnsi(entry.TitleBytes()) + L" | " + DecodeAnsi(entry.KeyBytes());
    if (entry.IsDamaged()) {
        line += L"   [damaged: title length " + std::to_wstring(entry.titleLength) + L", key length " +
                std::to_wstring(entry.keyLength) + L"; never matches a key]";
    }
    return line;
}

int List(std::wstring path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
        path += kListFileName;
    }
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        Print(path + L": " + IoErrorMessage(::GetLastError()) + L"\n");
        return 1;
    }
    Print(path + L"\n");
    std::vector<ObjectEntry> block(kEntriesPerBlock);
    std::uint64_t number = 0, fragment = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size() * kEntrySize), &got, nullptr)) {
            Print(IoErrorMessage(::GetLastError()) + L"\n");
            return 1;
        }
        if (got == 0) break;
        std::wstring text;
        for (std::size_t i = 0; i < got / kEntrySize; ++i)
            text += std::to_wstring(++number) + L"\t" + Describe(block[i]) + L"\n";
        Print(text);
        fragment = got % kEntrySize;
        if (fragment) break;  // only the last read of a file comes short
    }
    if (fragment)
        Print(L"[trailing fragment: " + std::to_wstring(fragment) + L" bytes after the last whole entry, never read]\n");
    Print(std::to_wstring(number) + (number == 1 ? L" entry\n" : L" entries\n"));
    return 0;
}

}  // namespace
}  // namespace opcreg

int main() {
    using namespace opcreg;
    const std::vector<std::wstring> args = SplitCommandLine(::GetCommandLineW());
    if (args.size() > 1 || (args.size() == 1 && (args[0] == L"/?" || args[0] == L"--help"))) {
        Print(L"usage: opclist [list file | server folder]\n");
        return 2;
    }
    if (args.size() == 1) return List(args[0]);
    try {
        TRegistry registry;
        std::wstring folder;
        if (registry.OpenKeyReadOnly(kServerKey)) folder = registry.ReadString(kServerPathValue);
        if (folder.empty()) {
            Print(L"the server is not installed for this user\n");
            return 1;
        }
        return List(folder + kListFileName);
    } catch (const Error& e) {
        Print(e.Message() + L"\n");
        return 1;
    }
}

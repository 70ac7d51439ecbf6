// opclist: reads an object list as the server will load it.
//
//   opclist.exe [list file | server folder]
//   opclist.exe --has KEY [--verbose | -v] [list file | server folder]
//
// Without a path both forms read the installed server's list, found as
// opcreg.exe finds it. The list is only read, and opened so that it blocks
// no one.
//
// The first form prints the entries decoded in this system's ANSI code page,
// marking damaged entries and any trailing fragment; exit status 0, or 1 when
// the list cannot be read.
//
// --has tells an installer what opcreg.exe did. KEY is looked for in its
// stored form, exactly as opcreg.exe looks it up, so what opcreg.exe just
// added is found and what it just removed is not. Exit status:
//   0  an entry with KEY is listed
//   1  none is; a server folder without a list holds an empty list
//   2  no answer: the server is not installed, its folder or the list cannot
//      be read, or the command line is wrong; the reason goes to standard error
// Nothing is printed for 0 and 1 unless --verbose asks for the answer in words.
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/server.h"
#include "tools/console.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

constexpr wchar_t kUsage[] =
    L"usage: opclist [list file | server folder]\n"
    L"       opclist --has KEY [--verbose | -v] [list file | server folder]\n";

struct ListFile {
    std::wstring path;
    // The file is in a server folder, where a missing list is an empty one.
    bool missingIsEmpty = false;
};

// The list a path argument names, or the installed server's. Nothing, with
// the reason in `reason`, when the server is not installed; the registry's
// Error when its value cannot be read.
std::optional<ListFile> Locate(const std::optional<std::wstring>& argument, std::wstring& reason) {
    if (!argument) {
        const std::optional<std::wstring> folder = ServerFolder(kServerKey);
        if (!folder) {
            reason = L"the server is not installed for this user";
            return std::nullopt;
        }
        // The folder is a plain prefix, as opcreg.exe uses it.
        return ListFile{*folder + kListFileName, true};
    }
    std::wstring path = *argument;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ListFile{path, false};
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return ListFile{path + kListFileName, true};
}

std::wstring Describe(const ObjectEntry& entry) {
    std::wstring line = DecodeAnsi(entry.TitleBytes()) + L" | " + DecodeAnsi(entry.KeyBytes());
    if (entry.IsDamaged()) {
        line += L"   [damaged: title length " + std::to_wstring(entry.titleLength) + L", key length " +
                std::to_wstring(entry.keyLength) + L"; never matches a key]";
    }
    return line;
}

int List(const ListFile& list) {
    // The path heads the entries; alone it is the start of a failure to open.
    bool headed = false;
    const auto head = [&] {
        if (!std::exchange(headed, true)) Print(list.path + L"\n");
    };
    std::uint64_t number = 0;
    std::size_t fragment = 0;
    try {
        fragment = ReadEntries(list.path, [&](const ObjectEntry* entries, std::size_t count) {
            head();
            std::wstring text;
            for (std::size_t i = 0; i < count; ++i)
                text += std::to_wstring(++number) + L"\t" + Describe(entries[i]) + L"\n";
            Print(text);
        });
    } catch (const IoError& e) {
        Print((headed ? L"" : list.path + L": ") + e.Message() + L"\n");
        return 1;
    }
    head();
    if (fragment)
        Print(L"[trailing fragment: " + std::to_wstring(fragment) + L" bytes after the last whole entry, never read]\n");
    Print(std::to_wstring(number) + (number == 1 ? L" entry\n" : L" entries\n"));
    return 0;
}

int Has(const std::wstring& key, const ListFile& list, bool verbose) {
    const std::string stored = ObjectEntry::StoredKey(key);
    const std::wstring storedText = DecodeAnsi(stored);
    const std::wstring asStored = storedText == key ? L"" : L" (stored as " + storedText + L")";

    std::uint64_t number = 0, found = 0;
    try {
        ReadEntries(list.path, [&](const ObjectEntry* entries, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i, ++number)
                if (!found && entries[i].HasKey(stored)) found = number + 1;
        });
    } catch (const IoError& e) {
        if (e.Code() == ERROR_FILE_NOT_FOUND && list.missingIsEmpty) {
            if (verbose) Print(key + asStored + L" is not listed: there is no " + list.path + L" yet\n");
            return 1;
        }
        PrintError(list.path + L": " + e.Message() + L"\n");
        return 2;
    }
    if (verbose) {
        Print(key + asStored + (found ? L" is listed in " : L" is not listed in ") + list.path +
              (found ? L" (entry " + std::to_wstring(found) + L" of " + std::to_wstring(number) + L")\n" : L"\n"));
    }
    return found ? 0 : 1;
}

int UsageError() {
    PrintError(kUsage);
    return 2;
}

}  // namespace
}  // namespace opcreg

int main() {
    using namespace opcreg;
    // Split by opcreg.exe's own rule, so a key quoted for one is the same key
    // for the other.
    const std::vector<std::wstring> args = SplitCommandLine(::GetCommandLineW());
    std::optional<std::wstring> key, path;
    bool verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"/?" || args[i] == L"--help") {
            Print(kUsage);
            return 0;
        }
        if (args[i] == L"--has" && !key && i + 1 < args.size()) {
            key = args[++i];
        } else if (args[i] == L"--verbose" || args[i] == L"-v") {
            verbose = true;
        } else if (!path && args[i] != L"--has") {
            path = args[i];
        } else {
            return UsageError();
        }
    }
    if (verbose && !key) return UsageError();

    const int cannotTell = key ? 2 : 1;
    try {
        std::wstring reason;
        const std::optional<ListFile> list = Locate(path, reason);
        if (!list) {
            (key ? PrintError : Print)(reason + L"\n");
            return cannotTell;
        }
        return key ? Has(*key, *list, verbose) : List(*list);
    } catch (const Error& e) {
        (key ? PrintError : Print)(e.Message() + L"\n");
        return cannotTell;
    }
}

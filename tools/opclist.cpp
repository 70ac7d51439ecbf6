// opclist: reads an object list as the server will load it, and changes it
// the way opcreg.exe does, silently, for scripts and unattended installs.
//
//   opclist.exe [list file | server folder]
//   opclist.exe --has KEY [list file | server folder]
//   opclist.exe --add TITLE KEY [list file | server folder]
//   opclist.exe --remove KEY [list file | server folder]
//   opclist.exe --add-all FILE [list file | server folder]
//   opclist.exe --remove-all FILE [list file | server folder]
//   opclist.exe --export [list file | server folder]
//
// Without a path every form works on the installed server's list, found as
// opcreg.exe finds it. A server folder holds its list under the name the
// server reads; a missing list there is an empty one.
//
// The first form prints the entries decoded in this system's ANSI code page,
// marking damaged entries and any trailing fragment; exit status 0, or 1 when
// the list cannot be read.
//
// --has tells an installer what opcreg.exe did: exit status 0 when an entry
// with KEY is listed, 1 when none is, 2 when there is no answer.
//
// The changes go through the very functions opcreg.exe uses (the same turns
// between instances, the same care beside a running server, the same stored
// forms). Exit status 0 when the list now is as asked (the objects listed,
// whether added now or before; no entry left with the keys, whether removed
// now or never listed), 2 when it could not be done. FILE is UTF-8 text, one
// object a line: its title, a tab, its key; a byte-order mark is allowed and
// empty lines are skipped, and a key given again is read once, with its first
// title (registration/objects_file.h). A line of another form stops the whole
// call before anything is written. --add-all adds them all in one turn with
// one pass over the list; --remove-all removes their keys with one copy of the
// list. --export writes the list in that form (UTF-8, CRLF) to standard output.
//
// Nothing goes to standard output but what was asked for: --verbose says
// what happened to each object or key. Every failure's reason goes to
// standard error. No form shows a window.
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"
#include "registration/server.h"
#include "tools/console.h"
#include "version.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

constexpr wchar_t kUsage[] =
    L"usage: opclist [list file | server folder]             prints the entries\n"
    L"       opclist --has KEY [list | folder]                0 listed, 1 not, 2 no answer\n"
    L"       opclist --add TITLE KEY [list | folder]          0 listed now, 2 not\n"
    L"       opclist --remove KEY [list | folder]             0 none left, 2 not\n"
    L"       opclist --add-all FILE [list | folder]           adds every object of FILE\n"
    L"       opclist --remove-all FILE [list | folder]        removes every key of FILE\n"
    L"       opclist --export [list | folder]                 prints the list as such a FILE\n"
    L"FILE: UTF-8 text, one object a line: title, a tab, key.\n"
    L"--verbose (-v) tells what happened to each object; -h, --help, /? this text; --version.\n"
    L"Without a path: the installed server's list.\n";

constexpr int kDone = 0;
constexpr int kNotDone = 2;

bool IsMissing(const IoError& e) { return e.Code() == ERROR_FILE_NOT_FOUND; }

// Tells on standard error why the step on file failed; answers status.
int Failed(const std::wstring& file, const Error& e, int status) {
    PrintError(file + L": " + e.Message() + L"\n");
    return status;
}

std::wstring Describe(const ObjectEntry& entry) {
    std::wstring line = DecodeAnsi(entry.TitleBytes()) + L" | " + DecodeAnsi(entry.KeyBytes());
    if (entry.IsDamaged()) {
        line += L"   [damaged: title length " + std::to_wstring(entry.titleLength) + L", key length " +
                std::to_wstring(entry.keyLength) + L"; never matches a key]";
    }
    return line;
}

int List(const FoundList& list) {
    const std::wstring& path = list.files.list;
    bool headed = false;
    const auto head = [&] {
        if (!std::exchange(headed, true)) Print(path + L"\n");
    };
    std::uint64_t number = 0;
    std::size_t fragment = 0;
    try {
        fragment = ReadEntries(path, [&](const ObjectEntry* entries, std::size_t count) {
            head();
            std::wstring text;
            for (std::size_t i = 0; i < count; ++i)
                text += std::to_wstring(++number) + L"\t" + Describe(entries[i]) + L"\n";
            Print(text);
        });
    } catch (const IoError& e) {
        return Failed(path, e, 1);
    }
    head();
    if (fragment)
        Print(L"[trailing fragment: " + std::to_wstring(fragment) + L" bytes after the last whole entry, never read]\n");
    Print(std::to_wstring(number) + (number == 1 ? L" entry\n" : L" entries\n"));
    return 0;
}

std::wstring AsStored(const std::wstring& key) {
    const std::wstring stored = DecodeAnsi(ObjectEntry::StoredKey(key));
    return stored == key ? L"" : L" (stored as " + stored + L")";
}

int Has(const std::wstring& key, const FoundList& list, bool verbose) {
    const std::string stored = ObjectEntry::StoredKey(key);
    const std::wstring& path = list.files.list;
    std::uint64_t number = 0, found = 0;
    try {
        ReadEntries(path, [&](const ObjectEntry* entries, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i, ++number)
                if (!found && entries[i].HasKey(stored)) found = number + 1;
        });
    } catch (const IoError& e) {
        if (IsMissing(e) && list.missingIsEmpty) {
            if (verbose) Print(key + AsStored(key) + L" is not listed: there is no " + path + L" yet\n");
            return 1;
        }
        return Failed(path, e, 2);
    }
    if (verbose) {
        Print(key + AsStored(key) + (found ? L" is listed in " : L" is not listed in ") + path +
              (found ? L" (entry " + std::to_wstring(found) + L" of " + std::to_wstring(number) + L")\n" : L"\n"));
    }
    return found ? 0 : 1;
}

// The file a failed change names: that of the step that failed (the list,
// temp.tmp or the list's second name), else the list.
std::wstring FailedFile(const Error& e, const FoundList& list) {
    const auto* io = dynamic_cast<const IoError*>(&e);
    return io && !io->FilePath().empty() ? io->FilePath() : list.files.list;
}

int Add(const std::vector<NewObject>& objects, const FoundList& list, bool verbose) {
    try {
        std::wstring said;
        AddEntries(list.files, objects, [&](std::size_t i, AddOutcome outcome) {
            said += objects[i].key + AsStored(objects[i].key) +
                    (outcome == AddOutcome::Added ? L": added\n" : L": already listed\n");
        });
        if (verbose) Print(said);
    } catch (const Error& e) {
        return Failed(FailedFile(e, list), e, kNotDone);
    }
    return kDone;
}

int Remove(const std::vector<std::wstring>& keys, const FoundList& list, bool verbose) {
    RemovalOutcome removed{std::vector<std::size_t>(keys.size())};
    try {
        removed = RemoveEntries(list.files, keys);
    } catch (const IoError& e) {
        if (!(IsMissing(e) && list.missingIsEmpty)) return Failed(FailedFile(e, list), e, kNotDone);
    } catch (const Error& e) {
        return Failed(FailedFile(e, list), e, kNotDone);
    }
    if (verbose) {
        std::wstring said;
        for (std::size_t i = 0; i < keys.size(); ++i)
            said += keys[i] + AsStored(keys[i]) +
                    (removed.dropped[i] ? L": removed " + std::to_wstring(removed.dropped[i]) + L"\n"
                                        : L": not listed\n");
        if (!removed.secondName)
            said += L"the list could have no second name here: entries the server appended in the moment "
                    L"before its replacement may be lost\n";
        Print(said);
    }
    return kDone;
}

// Each entry as a line of an objects file. An entry that such a line cannot
// hold (damaged, an empty text, a tab or a line break inside) is left out and
// named on standard error, and the export has not been done.
int Export(const FoundList& list) {
    const std::wstring& path = list.files.list;
    std::uint64_t number = 0;
    bool whole = true;
    try {
        ReadEntries(path, [&](const ObjectEntry* entries, std::size_t count) {
            std::wstring text;
            for (std::size_t i = 0; i < count; ++i) {
                ++number;
                if (const std::optional<std::wstring> line = ObjectsFileLine(entries[i])) {
                    text += *line;
                } else {
                    whole = false;
                    PrintError(path + L": entry " + std::to_wstring(number) + L" (" + Describe(entries[i]) +
                               L") cannot be written as a line of title, tab and key: left out\n");
                }
            }
            Print(text);
        });
    } catch (const IoError& e) {
        if (IsMissing(e) && list.missingIsEmpty) return kDone;
        return Failed(path, e, kNotDone);
    }
    return whole ? kDone : kNotDone;
}

// The objects of an objects file, or nothing with the reason on standard
// error: nothing is written unless every line is well formed.
std::optional<std::vector<NewObject>> ReadObjects(const std::wstring& path) {
    MalformedLine malformed;
    std::optional<std::vector<NewObject>> objects;
    try {
        objects = ReadObjectsFile(path, malformed);
    } catch (const IoError& e) {
        Failed(path, e, kNotDone);
        return std::nullopt;
    }
    if (!objects)
        PrintError(path + L", line " + std::to_wstring(malformed.line) + L": " + malformed.reason +
                   L"; nothing was changed\n");
    return objects;
}

int UsageError(const std::wstring& why) {
    PrintError(L"opclist: " + why + L"\n" + kUsage);
    return kNotDone;
}

enum class Mode { List, Has, Add, Remove, AddAll, RemoveAll, Export };

struct Command {
    Mode mode = Mode::List;
    std::vector<std::wstring> operands;  // of the mode, in order
    std::optional<std::wstring> path;
    bool verbose = false;
};

}  // namespace
}  // namespace opcreg

int main() {
    using namespace opcreg;
    // Split by opcreg.exe's own rule, so a title or key quoted for one is the
    // same text for the other.
    const std::vector<std::wstring> args = SplitCommandLine(::GetCommandLineW());
    const struct {
        const wchar_t* option;
        Mode mode;
        std::size_t operands;
    } modes[] = {
        {L"--has", Mode::Has, 1},       {L"--add", Mode::Add, 2},           {L"--remove", Mode::Remove, 1},
        {L"--add-all", Mode::AddAll, 1}, {L"--remove-all", Mode::RemoveAll, 1}, {L"--export", Mode::Export, 0},
    };
    Command command;
    bool moded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"-h" || arg == L"--help" || arg == L"/?") {
            Print(kUsage);
            return kDone;
        }
        if (arg == L"--version") {
            Print(L"opclist " OPCREG_VERSION_TEXT L"\n");
            return kDone;
        }
        if (arg == L"--verbose" || arg == L"-v") {
            command.verbose = true;
            continue;
        }
        const auto mode = std::find_if(std::begin(modes), std::end(modes), [&](const auto& m) { return arg == m.option; });
        if (mode != std::end(modes)) {
            if (std::exchange(moded, true)) return UsageError(L"one of " + arg + L" and the option before it");
            if (args.size() - i - 1 < mode->operands) return UsageError(arg + L" needs more arguments");
            command.mode = mode->mode;
            command.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    args.begin() + static_cast<std::ptrdiff_t>(i + 1 + mode->operands));
            i += mode->operands;
            continue;
        }
        if (arg.size() > 1 && arg[0] == L'-') return UsageError(L"unknown option " + arg);
        if (command.path) return UsageError(L"more than one list");
        command.path = arg;
    }
    if (command.verbose && (command.mode == Mode::List || command.mode == Mode::Export))
        return UsageError(L"--verbose goes with a change or --has");
    for (const std::wstring& operand : command.operands)
        if (operand.empty()) return UsageError(L"an empty title, key or file name");

    const int cannotTell = command.mode == Mode::List ? 1 : kNotDone;
    try {
        const std::optional<FoundList> list = LocateList(command.path);
        if (!list) {
            PrintError(L"the server is not installed for this user\n");
            return cannotTell;
        }
        const std::vector<std::wstring>& operands = command.operands;
        switch (command.mode) {
        case Mode::List:
            return List(*list);
        case Mode::Has:
            return Has(operands[0], *list, command.verbose);
        case Mode::Add:
            return Add({{operands[0], operands[1]}}, *list, command.verbose);
        case Mode::Remove:
            return Remove({operands[0]}, *list, command.verbose);
        case Mode::AddAll:
        case Mode::RemoveAll: {
            std::optional<std::vector<NewObject>> objects = ReadObjects(operands[0]);
            if (!objects) return kNotDone;
            if (command.mode == Mode::AddAll) return Add(*objects, *list, command.verbose);
            std::vector<std::wstring> keys;
            for (NewObject& object : *objects) keys.push_back(std::move(object.key));
            return Remove(keys, *list, command.verbose);
        }
        case Mode::Export:
            return Export(*list);
        }
    } catch (const Error& e) {
        PrintError(e.Message() + L"\n");
    }
    return cannotTell;
}

// opclist: reads an object list as the server will load it, and changes it
// the way opcreg.exe does, silently, for scripts and unattended installs.
//
//   opclist.exe [list file | server folder]
//   opclist.exe --has KEY [list file | server folder]
//   opclist.exe --add TITLE KEY [list file | server folder]
//   opclist.exe --remove KEY [list file | server folder]
//   opclist.exe --add-all FILE [list file | server folder]
//   opclist.exe --remove-all FILE [list file | server folder]
//   opclist.exe --undo RECORD [list file | server folder]
//   opclist.exe --rollback RECORD [list file | server folder]
//   opclist.exe --export [list file | server folder]
//
// Without a path every form works on the installed server's list, found as
// opcreg.exe finds it. A server folder holds its list under the name the
// server reads; a missing list there is an empty one.
//
// The first form prints the entries decoded in this system's ANSI code page,
// marking damaged entries and any trailing fragment. --has tells an installer
// what opcreg.exe did.
//
// The changes go through the very functions opcreg.exe uses (the same turns
// between instances, the same care beside a running server, the same stored
// forms); done means the list now is as asked (the objects listed, whether
// added now or before; no entry left with the keys, whether removed now or
// never listed). FILE is an objects file (registration/objects_file.h): UTF-8
// text, one object a line, its title, a tab, its key; a line of another form
// stops the whole call before anything is written. --add-all adds them all in
// one turn with one pass over the list; --remove-all removes their keys with
// one copy of the list. --export writes the list in that form (UTF-8, CRLF)
// to standard output. --record RECORD with an add claims every object for
// the installation RECORD names (registration/claims.h) and writes the
// objects this call claimed anew to RECORD, in that form; --undo RECORD takes back
// all of that installation, --rollback RECORD its last add alone, keeping
// what another installation still asks for and what none of them listed.
//
// Every form ends with one exit status by cause, so that an installer can
// tell "not installed" from "try again later" (kDone and on below); where the
// title or key of an add is not stored as given, standard error says so, and
// the add goes on as opcreg.exe's would, unless --strict refuses it before
// anything changes. --dry-run changes nothing and tells
// what a change would do. --log FILE appends what happened to FILE. The list,
// FILE, RECORD and the log must be distinct files whatever their spellings:
// that is checked before anything is written.
//
// Nothing goes to standard output but what was asked for: --verbose says
// what happened to each object or key, and names a file shaped like the
// list's second names that the change left as it was. Every failure's reason goes to
// standard error. No form shows a window.
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_place.h"
#include "platform/handle.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/key_set.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"
#include "registration/record.h"
#include "registration/server.h"
#include "registration/undo.h"
#include "registration/words.h"
#include "tools/console.h"
#include "tools/run_log.h"
#include "version.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace opcreg {
namespace {

// ASCII, kept in narrow characters: half the bytes in the program.
constexpr char kUsage[] =
    "usage: opclist [list file | server folder]             prints the entries\n"
    "       opclist --has KEY [list | folder]                0 listed, 1 not\n"
    "       opclist --add TITLE KEY [list | folder]          adds the object unless KEY is listed\n"
    "       opclist --remove KEY [list | folder]             removes every entry with KEY\n"
    "       opclist --add-all FILE [list | folder]           adds every object of FILE\n"
    "       opclist --remove-all FILE [list | folder]        removes every key of FILE\n"
    "       opclist --undo RECORD [list | folder]            takes back what RECORD's installation\n"
    "                                                        asked for and no other asks for\n"
    "       opclist --rollback RECORD [list | folder]        the same for its last add alone\n"
    "       opclist --export [list | folder]                 prints the list as such a FILE\n"
    "FILE: UTF-8 text, one object a line: title, a tab, key.\n"
    "--record RECORD (with --add, --add-all) claims every object for the installation RECORD\n"
    "  names (beside the list, in its name and .opcreg-claims) and writes those claimed anew to it.\n"
    "--dry-run (with --add, --remove, --add-all, --remove-all) changes nothing: 0 nothing would\n"
    "  change, 1 something would.\n"
    "--strict (with --add, --add-all) refuses, changing nothing, a title or key that the ANSI\n"
    "  code page would store otherwise (a character it lacks, a text cut at its field's end).\n"
    "--wait SECONDS (0-30, default 2): how long a list held by another program is waited for.\n"
    "--log FILE appends what happened to FILE. --verbose (-v) tells what happened to each object.\n"
    "-h, --help, /? this text; --version. Without a path: the installed server's list.\n"
    "Exit status: 0 done, 1 the answer is no, 2 bad command line or FILE, 3 the server is not\n"
    "installed, 4 the list is in use by another program (try again later), 5 another failure\n"
    "to read or write.\n";

// The code page that stores the list's texts, as the messages name it.


std::wstring Usage() {
    return std::wstring(kUsage, kUsage + sizeof kUsage - 1) + L"Texts are stored in this system's ANSI code page: " +
           CodePage() + L".\n";
}

// The exit statuses, the same for every form: `if errorlevel 2` is "not done".
constexpr int kDone = 0;
constexpr int kAnsweredNo = 1;  // --has: not listed; --dry-run: something would change
constexpr int kBadCall = 2;     // the command line or an objects file
constexpr int kNoServer = 3;
constexpr int kInUse = 4;       // worth trying again later
constexpr int kFailed = 5;      // any other failure to read or write

RunLog g_log;

// On standard error and in the log: what the caller should know.
void Warn(const std::wstring& text) {
    PrintError(text + L"\n");
    g_log.Line(text);
}

bool IsMissing(const IoError& e) { return e.Code() == ERROR_FILE_NOT_FOUND; }

int StatusOf(const Error& e) {
    const auto* io = dynamic_cast<const IoError*>(&e);
    if (!io) return kFailed;
    switch (io->Code()) {
    case IoError::kSharingViolation:
    case ERROR_LOCK_VIOLATION:
    case IoError::kTimedOut:  // another instance held the list's lock
        return kInUse;
    default:
        return kFailed;
    }
}

// Tells why the step on file failed, on standard error and in the log alike;
// answers status.
int Failed(const std::wstring& file, const Error& e, int status, bool changing = false) {
    std::wstring text = L"failed: " + file + L": " + Reason(file, e, changing, L"opclist");
    if (status == kInUse) text += L": try again later, or let --wait SECONDS (up to 30) wait longer for it";
    PrintError(text + L"\n");
    g_log.Line(text);
    return status;
}
int Failed(const std::wstring& file, const Error& e, bool changing = false) {
    return Failed(file, e, StatusOf(e), changing);
}

std::wstring Describe(const ObjectEntry& entry) {
    std::wstring line = DecodeAnsi(entry.TitleBytes()) + L" | " + DecodeAnsi(entry.KeyBytes());
    if (entry.IsDamaged()) {
        line += L"   [damaged: title length " + Decimal(entry.titleLength) + L", key length " +
                Decimal(entry.keyLength) + L"; never matches a key]";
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
                text += Decimal(++number) + L"\t" + Describe(entries[i]) + L"\n";
            Print(text);
        });
    } catch (const IoError& e) {
        return Failed(path, e);
    }
    head();
    if (fragment)
        Print(L"[trailing fragment: " + Decimal(fragment) + L" bytes after the last whole entry, never read]\n");
    Print(Decimal(number) + (number == 1 ? L" entry\n" : L" entries\n"));
    return kDone;
}

std::wstring AsStored(const std::wstring& key) {
    const std::wstring stored = DecodeAnsi(ObjectEntry::StoredKey(key));
    return stored == key ? L"" : L" (stored as " + stored + L")";
}

// What happened to an object or key: in the log, and on standard output
// where asked for.
void Tell(const std::wstring& key, const std::wstring& what, bool print) {
    g_log.Line(key + L": " + what);
    if (print) Print(key + AsStored(key) + L": " + what + L"\n");
}

// Files named as the list's second names are that a change left as they
// were: said, once each, where asked and in the log.
void TellLeftAlone(const std::vector<LeftAlone>& files, bool print) {
    for (const LeftAlone& file : files) {
        const wchar_t* why = nullptr;
        switch (file.why) {
        case LeftAlone::Why::NotMadeForTheList:
            why = L": named as the list's second names are, but not made by this program for the list as it is now: "
                  L"left as it is";
            break;
        case LeftAlone::Why::CannotGo:
            why = L": a second name of this program's that could be neither deleted nor emptied past its end: left "
                  L"as it is; the list's next change puts back from it what the list lacks";
            break;
        case LeftAlone::Why::OnTheList:
            why = L": a second name of the list itself, which another program holding the list keeps from going: "
                  L"left for the next removal";
            break;
        }
        const std::wstring text = file.path + why;
        g_log.Line(text);
        if (print) Print(text + L"\n");
    }
}

// Where an add stores the object otherwise than given (cut at its field's
// end, a character the code page lacks replaced): the server shows the stored
// title and knows the object by the stored key.
bool TellAltered(const NewObject& object) {
    const std::vector<std::wstring> altered = Altered(object);
    for (const std::wstring& text : altered) Warn(object.key + L": " + text);
    return !altered.empty();
}

// --strict: every object stored as given, or a wrong call that names each
// one that is not (by its line in an objects file) and changes nothing.
bool StoredAsGiven(const std::wstring& path, const std::vector<NewObject>& objects, const ObjectLines* lines) {
    bool asGiven = true;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        for (const std::wstring& text : Altered(objects[i])) {
            Warn((lines ? path + L", line " + Decimal(lines->lines[i]) + L", " : std::wstring()) + objects[i].key +
                 L": " + text + L": refused (--strict)");
            asGiven = false;
        }
    }
    if (!asGiven) Warn(L"--strict: nothing was changed");
    return asGiven;
}

// What a change did (or, dry, would do), in one line that ends what it says:
// a tool that asks whether anything changed reads the first two numbers.
// A removal's counts: keys stored alike are one key of the list, counted
// once, at the first of them.
class RemovalCounts {
public:
    explicit RemovalCounts(const KeySet& keys) : keys_(keys), counted_(keys.Size()) {}
    // The given key at index given had entries entries.
    void Add(std::size_t given, std::size_t entries) {
        const std::size_t key = keys_.Index(given);
        if (counted_[key]) return;
        counted_[key] = true;
        counts_.removed += entries;
        counts_.unlisted += !entries;
    }
    const Counts& Get() const { return counts_; }

private:
    const KeySet& keys_;
    std::vector<bool> counted_;
    Counts counts_;
};

void TellCounts(const Counts& c, bool dry, bool print) {
    const std::wstring text = CountsLine(c, dry);
    g_log.Line(text);
    if (print) Print(text + L"\n");
}

// How many entries of the list hold each of keys (in KeySet's places), as a
// reader sees it, taking no turn.
std::optional<std::vector<std::size_t>> CountListed(const KeySet& keys, const FoundList& list, int& status) {
    std::vector<std::size_t> counts(keys.Size());
    try {
        ReadEntries(list.files.list, [&](const ObjectEntry* entries, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                if (const std::size_t k = keys.Find(entries[i]); k != KeySet::kNone) ++counts[k];
        });
    } catch (const IoError& e) {
        if (!(IsMissing(e) && list.missingIsEmpty)) {
            status = Failed(list.files.list, e);
            return std::nullopt;
        }
    }
    return counts;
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
            g_log.Line(key + L": not listed");
            if (verbose) Print(key + AsStored(key) + L" is not listed: there is no " + path + L" yet\n");
            return kAnsweredNo;
        }
        return Failed(path, e);
    }
    g_log.Line(key + (found ? L": listed" : L": not listed"));
    if (verbose) {
        Print(key + AsStored(key) + (found ? L" is listed in " : L" is not listed in ") + path +
              (found ? L" (entry " + Decimal(found) + L" of " + Decimal(number) + L")\n" : L"\n"));
    }
    return found ? kDone : kAnsweredNo;
}

// The file a failed change names: that of the step that failed (the list,
// temp.tmp or the list's second name), else the list.
std::wstring FailedFile(const Error& e, const FoundList& list) {
    const auto* io = dynamic_cast<const IoError*>(&e);
    return io && !io->FilePath().empty() ? io->FilePath() : list.files.list;
}

std::vector<std::wstring> KeysOf(const std::vector<NewObject>& objects) {
    std::vector<std::wstring> keys;
    keys.reserve(objects.size());
    for (const NewObject& object : objects) keys.push_back(object.key);
    return keys;
}

int Add(const std::vector<NewObject>& objects, const FoundList& list, bool verbose,
        const std::optional<std::wstring>& recordPath) {
    Counts counts;
    for (const NewObject& object : objects) counts.altered += TellAltered(object);
    std::optional<Record> record;
    if (recordPath) {
        try {
            record.emplace(*recordPath);
        } catch (const IoError& e) {
            return Failed(*recordPath, e, kFailed);
        }
    }
    // Told once the list is let go: the list is held no longer for the telling.
    std::vector<AddOutcome> outcomes;
    outcomes.reserve(objects.size());
    std::vector<LeftAlone> leftAlone;
    std::vector<bool> claimedAnew;
    int status = kDone;
    try {
        leftAlone = AddEntries(
            list.files, objects, [&](std::size_t, AddOutcome outcome) { outcomes.push_back(outcome); },
            record ? record->Installation() : std::wstring(), &claimedAnew);
    } catch (const Error& e) {
        status = Failed(FailedFile(e, list), e, true);
    }
    // What was heard added is in the list, failed or not: the record says so.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const bool added = outcomes[i] == AddOutcome::Added;
        Tell(objects[i].key, added ? L"added" : L"already listed", verbose);
        ++(added ? counts.added : counts.listed);
        if (record && (added || (i < claimedAnew.size() && claimedAnew[i]))) record->Add(objects[i]);
    }
    TellLeftAlone(leftAlone, verbose);
    TellCounts(counts, false, verbose);
    if (record) {
        try {
            record->Finish();
        } catch (const IoError& e) {
            const int failed = Failed(*recordPath, e, kFailed);
            if (status == kDone) status = failed;
        }
    }
    // Only a call that did all it was asked makes its claims the
    // installation's: until then an undo takes back this call alone.
    if (record && status == kDone) {
        try {
            SettleClaims(list.files, record->Installation());
        } catch (const Error& e) {
            status = Failed(FailedFile(e, list), e, true);
        }
    }
    return status;
}

// A dry run answers as the change would: a list marked read-only is refused.
bool RefusedAsReadOnly(const FoundList& list, int& status) {
    if (!IsReadOnlyFile(list.files.list)) return false;
    status = Failed(list.files.list, IoError(IoError::kAccessDenied), true);
    return true;
}

int DryAdd(const std::vector<NewObject>& objects, const FoundList& list) {
    if (int status = kDone; RefusedAsReadOnly(list, status)) return status;
    const KeySet keys = KeySet::Stored(KeysOf(objects));
    int status = kDone;
    std::optional<std::vector<std::size_t>> listed = CountListed(keys, list, status);
    if (!listed) return status;
    Counts counts;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        counts.altered += TellAltered(objects[i]);
        // A key that came earlier in objects is listed by then.
        std::size_t& count = (*listed)[keys.Index(i)];
        Tell(objects[i].key, count ? L"already listed" : L"would be added", true);
        ++(count ? counts.listed : counts.added);
        if (!count++) status = kAnsweredNo;
    }
    TellCounts(counts, true, true);
    return status;
}

// The record has served: gone, so that it never stands for a later add.
void DropRecord(const std::wstring& recordPath) {
    if (!::DeleteFileW(recordPath.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        Warn(L"warning: " + recordPath + L" cannot be deleted: " + IoErrorMessage(::GetLastError()));
}

// What a removal or an undo did with each key; kept, where given, says
// which keys an undo kept and why.
int TellRemoval(const std::vector<std::wstring>& keys, const RemovalOutcome& removed,
                const std::vector<UndoOutcome::Kept>* kept, bool verbose) {
    const KeySet set = KeySet::Stored(keys);
    RemovalCounts counts(set);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const UndoOutcome::Kept why = kept ? (*kept)[i] : UndoOutcome::Kept::No;
        Tell(keys[i], Undone(why, removed.dropped[i]), verbose);
        if (why == UndoOutcome::Kept::No) counts.Add(i, removed.dropped[i]);
    }
    if (!removed.secondName) {
        const std::wstring text = L"the list could have no second name here: entries the server appended in the "
                                  L"moment before its replacement may be lost";
        g_log.Line(text);
        if (verbose) Print(text + L"\n");
    }
    TellLeftAlone(removed.leftAlone, verbose);
    TellCounts(counts.Get(), false, verbose);
    return kDone;
}

int Remove(const std::vector<std::wstring>& keys, const FoundList& list, bool verbose) {
    RemovalOutcome removed;
    removed.dropped.resize(keys.size());
    try {
        removed = RemoveEntries(list.files, keys);
    } catch (const IoError& e) {
        if (!(IsMissing(e) && list.missingIsEmpty)) return Failed(FailedFile(e, list), e, true);
    } catch (const Error& e) {
        return Failed(FailedFile(e, list), e, true);
    }
    return TellRemoval(keys, removed, nullptr, verbose);
}

// Takes back what the installation that record names asked for and no other
// still asks for: all of it, or (rollback) its last call alone, which the
// record names where it finished. The record goes once the installation
// claims nothing.
int Undo(const std::wstring& record, const FoundList& list, bool verbose, bool rollback) {
    std::wstring installation;
    if (const unsigned long error = InstallationName(record, installation)) {
        // Not even its folder is there: no add of it ever ran.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            g_log.Line(record + L" is not there: nothing to undo");
            return kDone;
        }
        return Failed(record, IoError(error), kFailed);
    }
    std::optional<std::vector<std::wstring>> lastCall;
    if (rollback) {
        MalformedLine malformed;
        try {
            lastCall = RecordedKeys(record, malformed);
        } catch (const IoError& e) {
            return Failed(record, e, kFailed);
        }
        if (!lastCall) {
            Warn(record + L", line " + Decimal(malformed.line) + L": " + malformed.reason + L"; nothing was changed");
            return kBadCall;
        }
    }
    UndoOutcome undone;
    try {
        undone = UndoEntries(list.files, installation, lastCall ? &*lastCall : nullptr, list.missingIsEmpty);
    } catch (const Error& e) {
        return Failed(FailedFile(e, list), e, true);
    }
    if (undone.keys.empty()) g_log.Line(installation + L" claims nothing: nothing to undo");
    TellRemoval(undone.keys, undone.removal, &undone.kept, verbose);
    if (!undone.installationStays) {
        DropRecord(record);
    } else {
        const std::wstring text = L"the last call of " + record + L" is taken back; the record stays for what "
                                  L"the installation's earlier calls asked for";
        g_log.Line(text);
        if (verbose) Print(text + L"\n");
    }
    return kDone;
}

int DryRemove(const std::vector<std::wstring>& keys, const FoundList& list) {
    if (int status = kDone; RefusedAsReadOnly(list, status)) return status;
    const KeySet set = KeySet::Stored(keys);
    int status = kDone;
    const std::optional<std::vector<std::size_t>> listed = CountListed(set, list, status);
    if (!listed) return status;
    RemovalCounts counts(set);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::size_t count = (*listed)[set.Index(i)];
        Tell(keys[i],
             count ? L"would be removed (" + Decimal(count) + (count == 1 ? L" entry)" : L" entries)")
                   : L"not listed",
             true);
        if (count) status = kAnsweredNo;
        counts.Add(i, count);
    }
    TellCounts(counts.Get(), true, true);
    return status;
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
                    Warn(path + L": entry " + Decimal(number) + L" (" + Describe(entries[i]) +
                         L") cannot be written as a line of title, tab and key: left out");
                }
            }
            Print(text);
        });
    } catch (const IoError& e) {
        if (IsMissing(e) && list.missingIsEmpty) return kDone;
        return Failed(path, e);
    }
    return whole ? kDone : kFailed;
}

// The objects of an objects file, or nothing with the reason told: nothing
// is written unless every line is well formed.
std::optional<std::vector<NewObject>> ReadObjects(const std::wstring& path, ObjectLines* lines) {
    MalformedLine malformed;
    std::optional<std::vector<NewObject>> objects;
    try {
        objects = ReadObjectsFile(path, malformed, kObjectsBlockSize, lines);
    } catch (const IoError& e) {
        Failed(path, e, kBadCall);
        return std::nullopt;
    }
    if (!objects)
        Warn(path + L", line " + Decimal(malformed.line) + L": " + malformed.reason + L"; nothing was changed");
    return objects;
}


int UsageError(const std::wstring& why) {
    PrintError(L"opclist: " + why + L"\n" + Usage());
    g_log.Line(L"failed: " + why);
    return kBadCall;
}

enum class Mode { List, Has, Add, Remove, AddAll, RemoveAll, Undo, Rollback, Export };

bool IsOption(const std::wstring& arg) {
    static constexpr const wchar_t* kOptions[] = {L"--has",    L"--add",    L"--remove",  L"--add-all",
                                                  L"--remove-all", L"--undo", L"--rollback", L"--export", L"--log",
                                                  L"--wait",   L"--record", L"--dry-run", L"--verbose",
                                                  L"--strict"};
    return std::find(std::begin(kOptions), std::end(kOptions), arg) != std::end(kOptions);
}

struct Command {
    Mode mode = Mode::List;
    std::vector<std::wstring> operands;  // of the mode, in order
    std::optional<std::wstring> path;
    std::optional<std::wstring> record;
    std::optional<std::wstring> log;
    bool verbose = false;
    bool dryRun = false;
    bool strict = false;
    std::optional<std::wstring> mistake;  // the first thing wrong with the command line
    std::wstring asked;                   // --help's or --version's text
};

// Reads the command line whole: the first mistake, or --help or --version,
// is kept (what follows it is no mistake any more), and the rest still read,
// so that the files it names are known all the same.
Command Parse(const std::vector<std::wstring>& args) {
    const struct {
        const wchar_t* option;
        Mode mode;
        std::size_t operands;
    } modes[] = {
        {L"--has", Mode::Has, 1},          {L"--add", Mode::Add, 2},
        {L"--remove", Mode::Remove, 1},    {L"--add-all", Mode::AddAll, 1},
        {L"--remove-all", Mode::RemoveAll, 1}, {L"--undo", Mode::Undo, 1},
        {L"--rollback", Mode::Rollback, 1},
        {L"--export", Mode::Export, 0},
    };
    Command command;
    const auto wrong = [&](const std::wstring& why) {
        if (!command.mistake && command.asked.empty()) command.mistake = why;
    };
    bool moded = false, waits = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"-h" || arg == L"--help" || arg == L"/?") {
            if (command.asked.empty() && !command.mistake) command.asked = Usage();
        } else if (arg == L"--version") {
            if (command.asked.empty() && !command.mistake) command.asked = L"opclist " OPCREG_VERSION_TEXT L"\n";
        } else if (arg == L"--verbose" || arg == L"-v") {
            command.verbose = true;
        } else if (arg == L"--dry-run") {
            command.dryRun = true;
        } else if (arg == L"--strict") {
            command.strict = true;
        } else if (arg == L"--log" || arg == L"--wait" || arg == L"--record") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                wrong(arg + L" needs a value");
                continue;
            }
            const std::wstring& value = args[++i];
            if (arg == L"--record") command.record = value;
            if (arg == L"--log") command.log = value;
            if (arg == L"--wait") {
                // Within the 30 s an instance waits for another's turn.
                unsigned long seconds = 0;
                for (const wchar_t c : value) seconds = c >= L'0' && c <= L'9' ? seconds * 10 + (c - L'0') : 99;
                if (value.size() > 2 || seconds > 30)
                    wrong(L"--wait takes whole seconds from 0 to 30");
                else
                    SetRefusalWait(seconds * 1000);
                waits = true;
            }
        } else if (const auto mode = std::find_if(std::begin(modes), std::end(modes),
                                                  [&](const auto& m) { return arg == m.option; });
                   mode != std::end(modes)) {
            if (std::exchange(moded, true)) wrong(L"one of " + arg + L" and the option before it");
            // An option where an operand should be is one left out.
            if (args.size() - i - 1 < mode->operands ||
                std::any_of(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.begin() + static_cast<std::ptrdiff_t>(i + 1 + mode->operands), IsOption)) {
                wrong(arg + L" needs more arguments");
                continue;
            }
            command.mode = mode->mode;
            command.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    args.begin() + static_cast<std::ptrdiff_t>(i + 1 + mode->operands));
            i += mode->operands;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            wrong(L"unknown option " + arg);
        } else if (command.path) {
            wrong(L"more than one list");
        } else {
            command.path = arg;
        }
    }
    const Mode mode = command.mode;
    const bool adds = mode == Mode::Add || mode == Mode::AddAll;
    const bool undoes = mode == Mode::Undo || mode == Mode::Rollback;
    const bool changes = adds || mode == Mode::Remove || mode == Mode::RemoveAll || undoes;
    if (command.verbose && !changes && mode != Mode::Has) wrong(L"--verbose goes with a change or --has");
    if (command.dryRun && (!changes || undoes))
        wrong(L"--dry-run goes with --add, --remove, --add-all or --remove-all");
    if (command.record && (!adds || command.dryRun)) wrong(L"--record goes with --add or --add-all");
    if (command.strict && !adds) wrong(L"--strict goes with --add or --add-all");
    if (waits && !changes) wrong(L"--wait goes with a change");
    for (const std::wstring& operand : command.operands)
        if (operand.empty()) wrong(L"an empty title, key or file name");
    if (command.record && mode == Mode::Add && command.operands.size() == 2 &&
        command.operands[1].find_first_of(L"\t\r\n") != std::wstring::npos)
        wrong(L"a key with a tab or a line break cannot be recorded");
    return command;
}

// Why the files the call names cannot serve it: one of them is the list, the
// removal's temp.tmp or another of them, whatever the spellings, or the log
// is a folder; told before anything is written, the log included.
struct Clash {
    std::wstring why;
    bool log = false;  // the log is one of them: nothing may go into it
};

std::optional<Clash> FilesClash(const Command& command, const std::optional<FoundList>& list) {
    struct Named {
        std::wstring what;
        std::optional<FilePlace> place;
        bool log = false;
    };
    std::vector<Named> named;
    if (list) named.push_back({L"the list " + list->files.list, PlaceOf(list->files.list)});
    const bool removes = command.mode == Mode::Remove || command.mode == Mode::RemoveAll ||
                         command.mode == Mode::Undo || command.mode == Mode::Rollback;
    // Every change reads the installations' claims, and may replace them;
    // a removal makes temp.tmp anew and moves it over the list, any change
    // over the claims.
    if (list) named.push_back({L"the list's claims " + list->files.claims, PlaceOf(list->files.claims)});
    const bool changes = removes || command.mode == Mode::Add || command.mode == Mode::AddAll;
    if (list && changes && !command.dryRun)
        named.push_back({L"the list's " + list->files.temp, PlaceOf(list->files.temp)});
    const bool readsFile = command.mode == Mode::AddAll || command.mode == Mode::RemoveAll ||
                           command.mode == Mode::Undo || command.mode == Mode::Rollback;
    if (readsFile && !command.operands.empty())
        named.push_back({L"the file " + command.operands[0], PlaceOf(command.operands[0])});
    if (command.record) named.push_back({L"--record " + *command.record, PlaceOf(*command.record)});
    if (command.log) {
        named.push_back({L"--log " + *command.log, PlaceOf(*command.log), true});
        if (named.back().place && named.back().place->at.folder && named.back().place->name.empty())
            return Clash{L"--log " + *command.log + L" is a folder", true};
    }
    for (std::size_t i = 0; i < named.size(); ++i)
        for (std::size_t j = i + 1; j < named.size(); ++j)
            if (named[i].place && named[j].place && *named[i].place == *named[j].place)
                return Clash{named[j].what + L" is " + named[i].what, named[i].log || named[j].log};
    return std::nullopt;
}

int Run(const std::vector<std::wstring>& args) {
    const Command command = Parse(args);
    // The list is looked for before anything is written, so that no file the
    // call names is taken for it; a failure to find it is told after the
    // command line and the objects file, whose mistakes come first.
    std::optional<FoundList> list;
    std::exception_ptr notLocated;
    try {
        list = LocateList(command.path);
    } catch (const Error&) {
        notLocated = std::current_exception();
    }
    const std::optional<Clash> clash = FilesClash(command, list);
    if (command.log && !(clash && clash->log))
        g_log.Open(*command.log);
    else
        g_log.Drop();
    if (clash) {
        PrintError(L"opclist: " + clash->why + L"; nothing was changed\n");
        g_log.Line(L"failed: " + clash->why + L"; nothing was changed");
        return kBadCall;
    }
    if (!command.asked.empty()) {
        Print(command.asked);
        return kDone;
    }
    if (command.mistake) return UsageError(*command.mistake);
    const Mode mode = command.mode;
    const std::vector<std::wstring>& operands = command.operands;

    // An objects file is read before the list is looked for: a bad one is the
    // caller's mistake whatever the server.
    std::vector<NewObject> objects;
    if (mode == Mode::Add) {
        objects.push_back({operands[0], operands[1]});
        if (command.strict && !StoredAsGiven(L"", objects, nullptr)) return kBadCall;
    }
    if (mode == Mode::AddAll || mode == Mode::RemoveAll) {
        ObjectLines lines;
        std::optional<std::vector<NewObject>> read =
            ReadObjects(operands[0], mode == Mode::AddAll ? &lines : nullptr);
        if (!read) return kBadCall;
        if (mode == Mode::AddAll) {
            if (const std::optional<std::wstring> alike = StoredAlike(operands[0], *read, lines)) {
                Warn(*alike + L"; nothing was changed");
                return kBadCall;
            }
            if (command.strict && !StoredAsGiven(operands[0], *read, &lines)) return kBadCall;
        }
        objects = std::move(*read);
    }

    if (notLocated) {
        try {
            std::rethrow_exception(notLocated);
        } catch (const Error& e) {
            return Failed(std::wstring(L"HKEY_CURRENT_USER\\") + kServerKey, e);
        }
    }
    if (!list) {
        const std::wstring why = L"failed: " + NoServer();
        PrintError(why + L"\n");
        g_log.Line(why);
        return kNoServer;
    }
    if (!command.path) {
        // Used as a plain prefix, as opcreg.exe uses it: said, not mended.
        const std::wstring& listPath = list->files.list;
        const std::wstring folder = listPath.substr(0, listPath.size() - std::size(kListFileName) + 1);
        if (!folder.ends_with(L'\\') && !folder.ends_with(L'/'))
            Warn(std::wstring(L"warning: ") + kServerPathValue + L" of HKEY_CURRENT_USER\\" + kServerKey + L", " +
                 folder + L", does not end with \"\\\": the list is " + listPath);
    }
    try {
        switch (mode) {
        case Mode::List:
            return List(*list);
        case Mode::Has:
            return Has(operands[0], *list, command.verbose);
        case Mode::Add:
        case Mode::AddAll:
            if (command.dryRun) return DryAdd(objects, *list);
            return Add(objects, *list, command.verbose, command.record);
        case Mode::Remove:
            return command.dryRun ? DryRemove({operands[0]}, *list) : Remove({operands[0]}, *list, command.verbose);
        case Mode::RemoveAll:
            return command.dryRun ? DryRemove(KeysOf(objects), *list) : Remove(KeysOf(objects), *list, command.verbose);
        case Mode::Undo:
        case Mode::Rollback:
            return Undo(operands[0], *list, command.verbose, mode == Mode::Rollback);
        case Mode::Export:
            return Export(*list);
        }
    } catch (const Error& e) {
        return Failed(list->files.list, e);
    }
    return kFailed;
}

}  // namespace
}  // namespace opcreg

int main() {
    using namespace opcreg;
    // Split by opcreg.exe's own rule, so a title or key quoted for one is the
    // same text for the other.
    const std::vector<std::wstring> args = SplitCommandLine(::GetCommandLineW());
    // The log keeps its lines until the call's files are checked, so that
    // it holds a bad command line too.
    g_log.Line(std::wstring(L"command: ") + ::GetCommandLineW());
    const int status = Run(args);
    g_log.Line(L"status " + Decimal(status));
    return status;
}

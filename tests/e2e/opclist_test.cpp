// opclist.exe as installers run it: --has after opcreg.exe, its exit status
// answering whether the key is listed, judged as opcreg.exe judges it; and
// every form's exit status by cause, with its reason on standard error and in
// the log.
#include "server_fixture.h"

#include "platform/code_page.h"
#include "platform/file_place.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_list.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Result of one run of the tool. The exit code starts as kKilled, so a run that returns before the
// tool was started carries that value and two empty texts.
struct ToolRun {
    unsigned long exitCode = opcreg::harness::Process::kKilled;
    std::string out, err;  // UTF-8
};

std::string Utf8(const std::wstring& text) { return opcreg::ToUtf8(text); }

using opcreg::UniqueFile;

// Shared base of the tests here. It adds to the server fixture a way to run opclist.exe and
// capture its output, and one to run the registering program on the same list. The output files
// live in a folder of their own, so they add nothing to the server folder, whose contents one test
// compares by name.
class OpclistTest : public ServerFixture {
protected:
    // Runs opclist.exe with the command line as written; its output goes to
    // files (Wine's helpers would hold a pipe open).
    ToolRun Opclist(const std::wstring& arguments, unsigned long waitMs = 30000) const {
        // The third member makes the handles inheritable. Without it the child process could not
        // write to the two files opened below.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Fresh files for each run: a helper process of Wine's may still hold
        // the last run's.
        const std::wstring number = std::to_wstring(++runs_);
        // The counter is raised before use, so the first run of a test writes out1 and err1, the
        // second out2 and err2. CREATE_NEW below fails if a name is already taken, so a run cannot
        // pick up older text.
        const std::wstring outPath = output_ / (L"out" + number), errPath = output_ / (L"err" + number);
        ToolRun run;
        {
            // Sharing everything lets the files be opened again for reading while some other
            // process still holds an inherited handle to them.
            constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            UniqueFile out(::CreateFileW(outPath.c_str(), GENERIC_WRITE, kShareAll, &inherit, CREATE_NEW, 0, nullptr));
            UniqueFile err(::CreateFileW(errPath.c_str(), GENERIC_WRITE, kShareAll, &inherit, CREATE_NEW, 0, nullptr));
            // The failure is added to the test but does not end it: the caller gets the default
            // ToolRun and goes on to its own checks.
            if (!out || !err) {
                ADD_FAILURE() << "cannot create the output files: " << ::GetLastError();
                return run;
            }
            opcreg::harness::StartOptions start;
            start.currentDirectory = work_.Path();
            start.output = out.get();
            start.error = err.get();
            opcreg::test::ChildProcess tool(OpclistPath(), arguments, start);
            // The tool object and both file handles live only in this block. They are gone before
            // the files are read below, so the reads come after the wait and after this process
            // has closed its own ends.
            run.exitCode = tool.Wait(waitMs);
        }
        run.out = opcreg::test::ReadBytes(outPath);
        run.err = opcreg::test::ReadBytes(errPath);
        return run;
    }

    // Runs the registering program through the fixture with a title, the key and a mode letter.
    // AgreesWithTheProgram passes "a" to put the key on the list and "d" to take it off. The title
    // is fixed, since the lookups being compared go by key.
    Observation Register(const std::wstring& key, const std::wstring& mode) const {
        RunOptions options;
        options.arguments = Quoted({L"Объект", key, mode});
        return RunProgram(options);
    }

    opcreg::test::TempFolder output_;
    mutable int runs_ = 0;
};

class OpclistHasTest : public OpclistTest {};

// Keys in the Cyrillic code page (the fixture runs in it).
const std::string kLongKey1251(33, 'K');              // 50 K's, as stored: cut to 33
constexpr char kValve1251[] = "\xC7\xC0\xC4\xC2-1";   // "ЗАДВ-1"

// Builds the list most --has cases look in: seven whole records of 112 bytes, then a fragment of
// 111, which makes 895 bytes. Order matters, because the verbose test expects PUMP-1 as entry 2 of
// 7 and Cafe as entry 4 of 7.
std::string SampleList() {
    std::string damagedKey = Record("bad key", "PUMP-9");
    // Offset 78 holds the key's length. The title takes a length byte and 77 bytes of text, 0 to
    // 77, and the key a length byte and 33 bytes, 78 to 111. A length of 40 therefore runs past
    // the end of the record.
    damagedKey[78] = 40;  // a key length past the field: matches nothing
    std::string damagedTitle = Record("bad title", "PUMP-7");
    // Offset 0 holds the title's length, and 200 is more than the 77 bytes there. A lookup that
    // refused the whole record for this would miss PUMP-7, which the table expects to be found.
    damagedTitle[0] = static_cast<char>(200);  // the key is still whole
    // The literal is split before "1" because a hex escape takes in every hex digit that follows
    // it. The last record lacks just its final byte, so the key PUMP-8 is still there in full. It
    // must count as unlisted because the record is not whole.
    return Record("first", "PUMP-0") + Record("\xCD\xE0\xF1\xEE\xF1 \xB9" "1", "PUMP-1") +
           Record("long", kLongKey1251) + Record("cafe", "Cafe") + Record("valve", kValve1251) + damagedKey +
           damagedTitle + Record("cut short", "PUMP-8").substr(0, 111);
}

// What the registry says about the server before a run. The first three states end in status 3
// when no folder or list is given, while a Path of the wrong type or one leading nowhere ends in
// 5.
enum class Server { NoKey, KeyWithoutPath, EmptyPath, NumericPath, FolderGone, Installed };
// What stands at the list's path: nothing, the sample records, or a folder of that name, which
// exists but cannot be read as a list.
enum class List { None, Sample, Folder };

TEST_F(OpclistHasTest, ExitStatusTellsWhetherTheKeyIsListed) {
    // Each row is one independent run. Statuses 0 and 1 are answers, listed or not, and 2 and up
    // mean no answer. The two K rows pin the cut: 50 K's are cut to 33 and match the stored key,
    // while 32 K's stay 32 and match nothing. A list absent from a folder answers 1, but a list
    // file named outright that does not exist is a failure, 5.
    const struct {
        const char* situation;
        Server server;
        List list;
        std::wstring arguments;  // FOLDER and LIST stand for the server folder and its list
        DWORD exitCode;
    } cases[] = {
        {"listed", Server::Installed, List::Sample, L"--has PUMP-1", 0},
        {"listed first", Server::Installed, List::Sample, L"--has PUMP-0", 0},
        {"unlisted", Server::Installed, List::Sample, L"--has PUMP-2", 1},
        {"another letter case", Server::Installed, List::Sample, L"--has pump-1", 1},
        {"a prefix of a listed key", Server::Installed, List::Sample, L"--has PUMP", 1},
        {"a key cut to 33 bytes", Server::Installed, List::Sample, L"--has " + std::wstring(50, L'K'), 0},
        {"one byte short of the cut key", Server::Installed, List::Sample, L"--has " + std::wstring(32, L'K'), 1},
        {"a key changed by best fit", Server::Installed, List::Sample, L"--has Café", 0},
        {"a Cyrillic key", Server::Installed, List::Sample, L"--has ЗАДВ-1", 0},
        {"a damaged key length", Server::Installed, List::Sample, L"--has PUMP-9", 1},
        {"a damaged title length", Server::Installed, List::Sample, L"--has PUMP-7", 0},
        {"only in the trailing fragment", Server::Installed, List::Sample, L"--has PUMP-8", 1},
        {"a key split as opcreg.exe splits it", Server::Installed, List::Sample, L"--has \"PUMP\"-1", 0},
        {"no list in the server folder", Server::Installed, List::None, L"--has PUMP-1", 1},
        {"no list in a folder given", Server::NoKey, List::None, L"--has PUMP-1 FOLDER", 1},
        {"a folder given", Server::NoKey, List::Sample, L"--has PUMP-1 FOLDER", 0},
        {"a list file given", Server::NoKey, List::Sample, L"--has PUMP-1 LIST", 0},
        {"no server key", Server::NoKey, List::Sample, L"--has PUMP-1", 3},
        {"a server key without Path", Server::KeyWithoutPath, List::None, L"--has PUMP-1", 3},
        {"an empty Path", Server::EmptyPath, List::None, L"--has PUMP-1", 3},
        {"a Path of a number type", Server::NumericPath, List::None, L"--has PUMP-1", 5},
        {"a server folder that does not exist", Server::FolderGone, List::None, L"--has PUMP-1", 5},
        {"a list that cannot be read", Server::Installed, List::Folder, L"--has PUMP-1", 5},
        {"a list file given that does not exist", Server::Installed, List::None, L"--has PUMP-1 LIST", 5},
        {"a removal from a list file given that does not exist", Server::Installed, List::None,
         L"--remove PUMP-1 LIST", 5},
        {"no key", Server::Installed, List::Sample, L"--has", 2},
    };
    // Every case starts from no server key and nothing at the list's path. Both a file and a
    // folder are removed, because an earlier case may have left either one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
        ::DeleteFileW(ListPath().c_str());
        ::RemoveDirectoryW(ListPath().c_str());
        switch (c.server) {
        case Server::NoKey: break;
        case Server::KeyWithoutPath: CreateServerKey(); break;
        case Server::EmptyPath: SetEmptyPath(); break;
        case Server::NumericPath: SetNumericPath(); break;
        // The folder named here is not created, so this differs from Installed with no list: there
        // the folder exists and the answer is "not listed", here the run fails with 5.
        case Server::FolderGone: SetServerPath(server_ / L"gone\\"); break;
        case Server::Installed: InstallServer(); break;
        }
        // The list is written into the server folder even when the registry does not point there.
        // That is how "a folder given" finds the key with no server key, while "no server key"
        // must still fail with the same list in place.
        if (c.list == List::Sample) WriteList(SampleList());
        if (c.list == List::Folder) ::CreateDirectoryW(ListPath().c_str(), nullptr);
        // The paths are known only at run time, so the table holds placeholder words. They are put
        // in quoted, so that a space in a path does not split the argument.
        std::wstring arguments = c.arguments;
        if (auto at = arguments.find(L"FOLDER"); at != std::wstring::npos)
            arguments.replace(at, 6, L"\"" + server_.Path() + L"\"");
        if (auto at = arguments.find(L"LIST"); at != std::wstring::npos)
            arguments.replace(at, 4, L"\"" + ListPath() + L"\"");

        const ToolRun run = Opclist(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << "stderr: " << run.err;
        // An answer is silent; no answer says why.
        EXPECT_EQ(run.out, "");
        // This compares two truths, so it fails both ways: when an answer of 0 or 1 writes
        // anything to standard error, and when a status of 2 or more leaves it empty.
        EXPECT_EQ(run.err.empty(), c.exitCode < 2) << run.err;
    }
    ::RemoveDirectoryW(ListPath().c_str());
}

// Compares the whole of standard error, not a part, so any extra line fails too. The three runs go
// through a server that is not installed, a Path of the wrong type, and a Path to a folder that
// does not exist.
TEST_F(OpclistHasTest, TheReasonForNoAnswerIsOnStandardError) {
    EXPECT_EQ(Opclist(L"--has PUMP-1").err, "failed: the server is not installed for this user: "
                                            "HKEY_CURRENT_USER\\Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath has "
                                            "no value Path\n");
    SetNumericPath();
    EXPECT_EQ(Opclist(L"--has PUMP-1").err,
              "failed: HKEY_CURRENT_USER\\Software\\Korvel\\OPC\\KORVEL_OPC_DA2.1\\DfPath: Invalid data type for "
              "'Path'\n");
    // The value ends with a separator because the list's name is put straight after it. System
    // code 3, path not found, tells that the folder itself is absent; an absent file in an
    // existing folder would give code 2.
    SetServerPath(server_ / L"gone\\");
    EXPECT_EQ(Opclist(L"--has PUMP-1").err,
              "failed: " + Utf8(server_ / L"gone\\prop.izs") + ": Path not found (system code 3)\n");
}

// Checks the sentence --verbose prints for each kind of answer, with the option before and after
// the rest of the call. Entries are numbered from 1. The total of 7 counts the two damaged records
// but not the trailing fragment.
TEST_F(OpclistHasTest, VerboseTellsTheAnswerInWords) {
    InstallServer();
    // The server is installed but no list has been written, which is an answer on standard output
    // and not a failure.
    EXPECT_EQ(Opclist(L"--has PUMP-1 -v").out, "PUMP-1 is not listed: there is no " + Utf8(ListPath()) + " yet\n");
    WriteList(SampleList());
    EXPECT_EQ(Opclist(L"--verbose --has PUMP-1").out, "PUMP-1 is listed in " + Utf8(ListPath()) + " (entry 2 of 7)\n");
    // Café is converted before the lookup, and the sentence shows both the text given and the text
    // it was looked up as.
    EXPECT_EQ(Opclist(L"-v --has Café").out, "Café (stored as Cafe) is listed in " + Utf8(ListPath()) + " (entry 4 of 7)\n");
}

// What opcreg.exe just added is found and what it just removed is not, for
// keys that storing cuts or converts too.
TEST_F(OpclistHasTest, AgreesWithTheProgram) {
    InstallServer();
    // The first key has 37 characters, one byte each in the code page, so storing cuts it to 33.
    // The second fits but loses its accent. Both must be found by the text as the user typed it.
    const std::vector<std::wstring> keys = {L"Задвижка №1 — резервная линия, ввод 2", L"Café"};
    for (const std::wstring& key : keys) {
        const Observation seen = Register(key, L"a");
        ASSERT_TRUE(seen.exited) << seen;
        EXPECT_EQ(Opclist(Quoted({L"--has", key})).exitCode, 0u) << Utf8(key);
    }
    // Both keys are on the list at this point, one record each. Without this check the removals
    // below could succeed on a list that was never right.
    EXPECT_EQ(ReadList().size(), 2 * 112u);
    for (const std::wstring& key : keys) {
        const Observation seen = Register(key, L"d");
        ASSERT_TRUE(seen.exited) << seen;
        // Checked after each removal while the other key may still be listed, so the status 1
        // comes from this key being gone and not from an empty list.
        EXPECT_EQ(Opclist(Quoted({L"--has", key})).exitCode, 1u) << Utf8(key);
    }
    EXPECT_EQ(ReadList(), "");
}

// Every form through every exit status it can end with, by cause: the
// status, what it said (on standard output where it answers, on standard
// error where it fails) and what it logged, the log ending with "status N".
// A dry run leaves the list's bytes as they were.
class OpclistStatus : public OpclistTest {};

// Builds a table of cases, adds one case per form for each of three troubles, then runs them all
// through the same loop: reset the state, fill in the paths, run, and compare the status, the
// output and the log.
TEST_F(OpclistStatus, EveryFormEndsWithTheStatusOfItsCause) {
    // Held is an installed server whose list is kept open without sharing during the run.
    // ListIsFolder puts a folder at the list's path.
    enum class Setup { Installed, NoServer, Held, ListIsFolder };
    // Two entries, so that a removal of PUMP-1 leaves something behind and the table's default
    // listing can look for the second entry by its number.
    const std::string list = Record("first", "PUMP-0") + Record("pump", "PUMP-1");
    struct Case {
        Setup setup;
        std::wstring arguments;  // GOOD, BAD, RECORD and MISSING stand for objects files
        DWORD status;
        // Both are looked for as parts of the text. An empty string is found in anything, so an
        // empty value here means that the row checks nothing in that place.
        std::string said, logged;
    };
    // A dry run uses 0 and 1 as an answer of its own: 0 when the change would alter nothing, as in
    // adding PUMP-1 again, and 1 when it would, as in adding NEW-1. An absent file is treated by
    // form: --undo finds nothing to undo and ends with 0, --add-all has no objects to read and
    // ends with 2.
    std::vector<Case> cases = {
        {Setup::Installed, L"", 0, "2\tpump | PUMP-1", ""},
        {Setup::Installed, L"--has PUMP-1", 0, "", "PUMP-1: listed"},
        {Setup::Installed, L"--add Новый NEW-1 -v", 0, "NEW-1: added", "NEW-1: added"},
        {Setup::Installed, L"--add Новый PUMP-1", 0, "", "PUMP-1: already listed"},
        {Setup::Installed, L"--remove PUMP-1 -v", 0, "PUMP-1: removed 1", "PUMP-1: removed 1"},
        {Setup::Installed, L"--add-all GOOD", 0, "", "NEW-1: added"},
        {Setup::Installed, L"--remove-all GOOD -v", 0, "NEW-1: not listed", "PUMP-1: removed 1"},
        {Setup::Installed, L"--undo RECORD", 0, "", "PUMP-1: removed 1"},
        {Setup::Installed, L"--rollback RECORD -v", 0, "PUMP-1: removed 1", "PUMP-1: removed 1"},
        {Setup::Installed, L"--undo MISSING", 0, "", "claims nothing: nothing to undo"},
        {Setup::Installed, L"--export", 0, "pump\tPUMP-1\r\n", ""},
        {Setup::Installed, L"--dry-run --add x PUMP-1", 0, "PUMP-1: already listed", "PUMP-1: already listed"},
        {Setup::Installed, L"--dry-run --remove NEW-1", 0, "NEW-1: not listed", "NEW-1: not listed"},
        {Setup::Installed, L"--has NEW-1", 1, "", "NEW-1: not listed"},
        {Setup::Installed, L"--dry-run --add Новый NEW-1", 1, "NEW-1: would be added", "NEW-1: would be added"},
        {Setup::Installed, L"--remove PUMP-1 --dry-run", 1, "would be removed (1 entry)", "would be removed (1 entry)"},
        {Setup::Installed, L"--dry-run --add-all GOOD", 1, "NEW-1: would be added\nPUMP-1: already listed", ""},
        {Setup::Installed, L"--dry-run --remove-all GOOD", 1, "NEW-1: not listed\nPUMP-1: would be removed", ""},
        {Setup::Installed, L"--add Новый", 2, "--add needs more arguments", "--add needs more arguments"},
        {Setup::Installed, L"--add Новый --dry-run", 2, "--add needs more arguments", ""},
        {Setup::Installed, L"--frobnicate", 2, "unknown option --frobnicate", "unknown option"},
        {Setup::Installed, L"--export --dry-run", 2, "--dry-run goes with", "--dry-run goes with"},
        {Setup::Installed, L"--undo RECORD --dry-run", 2, "--dry-run goes with", ""},
        {Setup::Installed, L"--rollback RECORD --dry-run", 2, "--dry-run goes with", ""},
        {Setup::Installed, L"--remove PUMP-1 --record RECORD", 2, "--record goes with", ""},
        {Setup::Installed, L"--remove PUMP-1 --wait 31", 2, "--wait takes whole seconds", ""},
        {Setup::Installed, L"--has PUMP-1 --wait 1", 2, "--wait goes with a change", ""},
        {Setup::Installed, L"--add-all BAD", 2, "line 2: expected a title, one tab and a key", "line 2"},
        {Setup::Installed, L"--remove-all BAD", 2, "line 2: expected a title, one tab and a key", "line 2"},
        // An undo goes by the claims: what the record holds is not read.
        {Setup::Installed, L"--undo BAD", 0, "", "claims nothing: nothing to undo"},
        {Setup::Installed, L"--add-all MISSING", 2, "File not found", "File not found (system code 2)"},
    };
    // Each of these ten forms is crossed with the three setups below, which adds thirty cases.
    // Each is a valid call, so the status comes from the state of the server or list and not from
    // the arguments.
    const std::wstring forms[] = {L"",
                                  L"--has PUMP-1",
                                  L"--add Новый NEW-1",
                                  L"--remove PUMP-1",
                                  L"--add-all GOOD",
                                  L"--remove-all GOOD",
                                  L"--undo RECORD",
                                  L"--export",
                                  L"--dry-run --add Новый NEW-1",
                                  L"--remove-all GOOD --dry-run"};
    for (const std::wstring& form : forms) {
        // Matching on the beginning of the option takes in --add-all and --remove-all as well.
        const bool changes = form.find(L"--add") != std::wstring::npos || form.find(L"--remove") != std::wstring::npos ||
                             form.find(L"--undo") != std::wstring::npos;
        // A wait is added only to forms that really change the list, since --wait is refused with
        // status 2 on a form that only reads, as the --has row above shows. A dry run counts as
        // reading.
        const bool waits = changes && form.find(L"--dry-run") == std::wstring::npos;
        const std::string noServer = "the server is not installed for this user";
        // Covers every form, the dry runs and the undo included: with no server there is no list
        // to work on, and the reason is the same text on standard error and in the log.
        cases.push_back({Setup::NoServer, form, 3, noServer, "failed: " + noServer});
        // A reader holding the list unshared: a change waits no longer than asked.
        cases.push_back({Setup::Held, form + (waits ? L" --wait 0" : L""), 4,
                         "in use by another program (system code 32): try again later, or let --wait",
                         "failed: " + Utf8(ListPath()) + ": in use by another program (system code 32)"});
        // System code 5 is access denied, which is what opening a folder as a file gives. The
        // message must name the folder as the cause.
        cases.push_back({Setup::ListIsFolder, form, 5, "failed: " + Utf8(ListPath()) + ": is a folder (system code 5)",
                         "failed: " + Utf8(ListPath()) + ": is a folder (system code 5)"});
    }
    const std::wstring logPath = output_ / L"installation.log";
    // All state is rebuilt for each case. The log is deleted too, since its last line is compared
    // and text from an earlier run would satisfy the searches.
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.arguments));
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
        ::DeleteFileW(ListPath().c_str());
        ::RemoveDirectoryW(ListPath().c_str());
        ::DeleteFileW(logPath.c_str());
        // For NoServer the key stays deleted but the list is still written below, so status 3
        // comes from the registry alone.
        if (c.setup != Setup::NoServer) InstallServer();
        if (c.setup == Setup::ListIsFolder) {
            ::CreateDirectoryW(ListPath().c_str(), nullptr);
        } else {
            WriteList(list);
        }
        // The input files are written again each time because a run may consume them: an undo
        // deletes the record it was given. No missing.txt is made, so MISSING stands for a file
        // that is not there.
        opcreg::test::WriteBytes(work_ / L"good.txt", "Новый\tNEW-1\r\npump\tPUMP-1\r\n");
        opcreg::test::WriteBytes(work_ / L"bad.txt", "Новый\tNEW-1\r\nno tab here\r\n");
        opcreg::test::WriteBytes(work_ / L"record.txt", "pump\tPUMP-1\r\n");
        // RECORD's installation added PUMP-1.
        std::wstring installation;
        // A claim names its installation by the full name of its record file, so the name has to
        // be made the same way the tool makes it, or --undo RECORD would find no claim.
        ASSERT_EQ(opcreg::FullName(work_ / L"record.txt", installation), 0u);
        // A claims line has three parts with tabs between: how the object came to be listed, its
        // key, and the installation. This one says PUMP-1 was added by the owner of record.txt,
        // which lets --undo RECORD remove it.
        opcreg::test::WriteBytes(ListPath() + L".opcreg-claims", "added\tPUMP-1\t" + Utf8(installation) + "\r\n");
        std::wstring arguments = L"--log \"" + logPath + L"\" " + c.arguments;
        // Only the first occurrence of each word is replaced, which is enough as no row uses the
        // same one twice. The log's path is already in the string at this point.
        for (const auto& [name, file] : {std::pair{L"GOOD", L"good.txt"}, std::pair{L"BAD", L"bad.txt"},
                                         std::pair{L"RECORD", L"record.txt"}, std::pair{L"MISSING", L"missing.txt"}})
            if (const auto at = arguments.find(name); at != std::wstring::npos)
                arguments.replace(at, std::wcslen(name), L"\"" + (work_ / file) + L"\"");

        // The handle is opened after all files are written and released right after the run. With
        // a share mode of 0 it would also keep this test from writing the list before or reading
        // it afterwards.
        UniqueFile held;
        if (c.setup == Setup::Held)
            held.reset(::CreateFileW(ListPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        const ToolRun run = Opclist(arguments);
        held.reset();

        EXPECT_EQ(run.exitCode, c.status) << "stdout: " << run.out << "\nstderr: " << run.err;
        // Answers go to standard output and failures to standard error, so the status decides
        // which text to search.
        const std::string& said = c.status < 2 ? run.out : run.err;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.status >= 2) {
            EXPECT_EQ(run.out, "");
        }
        const std::string log = opcreg::test::ReadBytes(logPath);
        // The command line is logged for every case, a bad call such as an unknown option
        // included.
        EXPECT_NE(log.find(" command: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The status must be the end of the log, line break included, so nothing may be logged
        // after it.
        EXPECT_TRUE(log.ends_with(" status " + std::to_string(c.status) + "\r\n")) << log;
        // The folder setup is left out because there are no list bytes to compare there.
        if (c.setup != Setup::ListIsFolder && c.arguments.find(L"--dry-run") != std::wstring::npos) {
            EXPECT_EQ(ReadList(), list) << "a dry run changed the list";
        }
    }
    ::RemoveDirectoryW(ListPath().c_str());
}

// A record, a log or an objects file that is the list, or another of them,
// however spelled, is a bad call that writes nothing: no record over the
// list, no log line into it, no record over the objects it was to list. A
// log that is a folder is one too.
TEST_F(OpclistStatus, FilesThatAreTheListOrEachOtherAreABadCall) {
    // Each call below would write to, or read as objects, a file that the tool already uses for
    // something else. All must end with 2 before anything is touched.
    InstallServer();
    const std::string list = Record("pump", "PUMP-1");
    const std::string objects = "Новый\tNEW-1\r\n";
    std::wstring upper = ListPath();
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    const std::wstring good = work_ / L"good.txt", record = work_ / L"record.txt";
    std::wstring goodUpper = good;
    ::CharUpperBuffW(goodUpper.data(), static_cast<DWORD>(goodUpper.size()));
    // Three names for one file: with the long-path prefix, in capitals, and with a "." step in the
    // middle. A plain comparison of the texts would miss all three.
    const std::wstring spellings[] = {L"\\\\?\\" + ListPath(), upper, server_ / L".\\" + kListName};
    struct Case {
        std::vector<std::wstring> arguments;
        const char* said;
    };
    std::vector<Case> cases;
    // Six calls for each spelling, eighteen in all. They put the list in the place of a record, an
    // objects file, an undo record and a log.
    for (const std::wstring& spelled : spellings) {
        cases.push_back({{L"--add", L"Новый", L"NEW-1", L"--record", spelled}, "is the list"});
        cases.push_back({{L"--add-all", spelled}, "is the list"});
        cases.push_back({{L"--undo", spelled}, "is the list"});
        cases.push_back({{L"--remove", L"PUMP-1", L"--log", spelled}, "is the list"});
        // The call is bad already because of the unknown option. The reason must still be the log,
        // since logging the bad call would write a line into the list.
        cases.push_back({{L"--frobnicate", L"--log", spelled}, "is the list"});
        // Here the list is given on the command line and not found through the registry; the
        // record must be checked against that one too.
        cases.push_back({{L"--add", L"Новый", L"NEW-1", ListPath(), L"--record", spelled}, "is the list"});
    }
    cases.push_back({{L"--add-all", good, L"--record", goodUpper}, "is the file"});
    cases.push_back({{L"--add-all", good, L"--log", goodUpper}, "is the file"});
    // The two names differ only in letter case, and neither file exists yet, so the match cannot
    // rest on comparing existing files.
    cases.push_back({{L"--add", L"Новый", L"NEW-1", L"--record", record, L"--log", work_ / L"RECORD.TXT"}, "is --record"});
    const std::wstring folder = work_.Path().substr(0, work_.Path().size() - 1);  // no separator before a quote
    cases.push_back({{L"--has", L"PUMP-1", L"--log", folder}, "is a folder"});
    // temp.tmp is made anew and moved over the list or the claims.
    const std::wstring temp = server_ / L"TEMP.TMP";
    cases.push_back({{L"--add", L"Новый", L"NEW-1", L"--record", temp}, "is the list's"});
    cases.push_back({{L"--add", L"Новый", L"NEW-1", L"--record", ListPath() + L".OPCREG-CLAIMS"}, "is the list's claims"});
    // --has only reads the list, but its log would still be written, so the check applies to
    // reading forms and to dry runs as well.
    cases.push_back({{L"--has", L"PUMP-1", L"--log", ListPath() + L".opcreg-claims"}, "is the list's claims"});
    cases.push_back({{L"--dry-run", L"--add", L"Новый", L"NEW-1", L"--log", ListPath() + L".opcreg-claims"},
                     "is the list's claims"});
    cases.push_back({{L"--remove-all", temp}, "is the list's"});
    cases.push_back({{L"--remove", L"PUMP-1", L"--log", temp}, "is the list's"});
    // Here the working file's name is given as the list itself, which would make the list and the
    // file moved over it one and the same.
    cases.push_back({{L"--remove", L"PUMP-1", server_ / L"temp.tmp"}, "is the list"});
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(Quoted(c.arguments)));
        WriteList(list);
        opcreg::test::WriteBytes(good, objects);
        // The file is filled with known objects, so that --remove-all has something valid to read
        // and an overwrite by any call would show in the comparison below.
        opcreg::test::WriteBytes(temp, objects);
        ::DeleteFileW(record.c_str());
        const ToolRun run = Opclist(Quoted(c.arguments));
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(ReadList(), list);
        EXPECT_EQ(opcreg::test::ReadBytes(good), objects);
        EXPECT_EQ(opcreg::test::ReadBytes(temp), objects);
        // The record was deleted before the run, so its presence would mean that the refused call
        // had already started to write.
        EXPECT_FALSE(opcreg::test::Exists(record));
        EXPECT_FALSE(opcreg::test::Exists(ListPath() + L".opcreg-claims")) << "a log went into the claims";
    }
    ::DeleteFileW(temp.c_str());
    // A list not there yet, and a log named as the system would make it.
    ::DeleteFileW(ListPath().c_str());
    // Windows drops dots and spaces at the end of a file name, so a log of this name would be
    // created as the list. As the list does not exist yet, the check cannot depend on opening it.
    const ToolRun run = Opclist(Quoted({L"--add", L"Новый", L"NEW-1", L"--log", ListPath() + L". "}));
    EXPECT_EQ(run.exitCode, 2u) << run.err;
    EXPECT_NE(run.err.find("is the list"), std::string::npos) << run.err;
    EXPECT_FALSE(ListExists());
}

// A rollback with the record of its installation's add takes back what that
// add added and nothing else: an object listed before stays, and one that
// another installation asked for too stays until that one's undo.
TEST_F(OpclistStatus, UndoTakesBackOnlyWhatNoOtherInstallationAskedFor) {
    // Follows two installations through one list. The first adds NEW-1 and NEW-2 and finds PUMP-1
    // listed; the second finds NEW-2 listed and adds OTHER. Each is then undone, and the list must
    // end as it began.
    InstallServer();
    const std::string before = Record("pump", "PUMP-1");
    WriteList(before);
    const std::wstring objects = work_ / L"objects.txt", record = work_ / L"undo.txt";
    opcreg::test::WriteBytes(objects, "Новый\tNEW-1\r\npump\tPUMP-1\r\nКлапан\tNEW-2\r\n");
    opcreg::test::WriteBytes(record, "stale\tPUMP-1\r\n");  // an earlier call's: made anew
    EXPECT_EQ(Opclist(Quoted({L"--add-all", objects, L"--record", record})).exitCode, 0u);
    // The record lists all three objects asked for, PUMP-1 included although it was already
    // listed. What an undo may remove is decided by the claims and not by this file.
    EXPECT_EQ(opcreg::test::ReadBytes(record), "Новый\tNEW-1\r\npump\tPUMP-1\r\nКлапан\tNEW-2\r\n");
    const std::string added = Record("\xCD\xEE\xE2\xFB\xE9", "NEW-1") + Record("\xCA\xEB\xE0\xEF\xE0\xED", "NEW-2");
    // New records go to the end in the order of the objects file, and PUMP-1 is not repeated.
    EXPECT_EQ(ReadList(), before + added);
    // Another installation asks for NEW-2, found listed, and for one of its own.
    const std::wstring theirs = work_ / L"theirs.txt", theirRecord = work_ / L"their record.txt";
    opcreg::test::WriteBytes(theirs, "Клапан\tNEW-2\r\nother\tOTHER\r\n");
    EXPECT_EQ(Opclist(Quoted({L"--add-all", theirs, L"--record", theirRecord})).exitCode, 0u);

    // Of the first installation's three objects just NEW-1 goes: nobody else asked for it. NEW-2
    // is also claimed by the second installation, and PUMP-1 was there before either.
    ToolRun run = Opclist(Quoted({L"--undo", record, L"-v"}));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "NEW-1: removed 1\n"
                       "NEW-2: kept: another installation asked for it too\n"
                       "PUMP-1: kept: listed before this installation, not by one that keeps a record\n"
                       "in all: 0 added, 0 already listed, 1 entries removed, 0 not listed, 0 stored otherwise\n");
    EXPECT_EQ(ReadList(), before + Record("\xCA\xEB\xE0\xEF\xE0\xED", "NEW-2") + Record("other", "OTHER"));
    // The same record, spelled otherwise, names the same installation.
    std::wstring spelled = work_ / L".\\THEIR RECORD.TXT";
    // With the added "." step, the capitals and the forward slashes, the text differs from the
    // name used at the add, yet it must lead to the same claims.
    std::replace(spelled.begin(), spelled.end(), L'\\', L'/');
    EXPECT_EQ(Opclist(Quoted({L"--undo", spelled})).exitCode, 0u);
    // The second installation had only found NEW-2 listed, but it is the last one to claim it, so
    // its undo removes that entry along with OTHER.
    EXPECT_EQ(ReadList(), before);
    EXPECT_FALSE(opcreg::test::Exists(theirRecord)) << "the record outlived its undo";
    // With no claim left the claims file itself is deleted, not left empty.
    EXPECT_FALSE(opcreg::test::Exists(ListPath() + L".opcreg-claims")) << "claims outlived every installation";
    EXPECT_FALSE(opcreg::test::Exists(record)) << "the record outlived its undo";
    // A second rollback, or one whose add never ran, finds nothing to undo.
    EXPECT_EQ(Opclist(Quoted({L"--undo", record})).exitCode, 0u);
    EXPECT_EQ(ReadList(), before);

    // An add that fails records nothing, so its rollback removes nothing.
    opcreg::test::WriteBytes(record, "stale\tPUMP-1\r\n");
    // Opened without sharing, so the add below cannot get at the list, and --wait 0 makes it give
    // up at once with 4.
    UniqueFile held(::CreateFileW(ListPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(Opclist(Quoted({L"--add", L"Новый", L"NEW-1", L"--record", record, L"--wait", L"0"})).exitCode, 4u);
    held.reset();
    // The failed add emptied the old record instead of leaving it. Its stale line named PUMP-1,
    // which must not be taken for something this installation added.
    EXPECT_EQ(opcreg::test::ReadBytes(record), "");
    EXPECT_EQ(Opclist(Quoted({L"--undo", record})).exitCode, 0u);
    EXPECT_EQ(ReadList(), before);
}

// A file shaped like the list's second names that this program did not make
// for the list stays as it is, and each change says so once, under --verbose
// and in the log, and goes on; the entries in it never reach the list.
TEST_F(OpclistStatus, AFileShapedLikeASecondNameIsLeftAloneAndSaidOnce) {
    InstallServer();
    WriteList(Record("pump", "PUMP-1"));
    const std::wstring forged = ListPath() + L".opcreg-old-0";
    // The file holds valid records, among them GONE, which is not on the list. If the tool took
    // the file for a copy of its list, GONE would turn up there.
    const std::string older = Record("old", "GONE") + Record("pump", "PUMP-1");
    opcreg::test::WriteBytes(forged, older);
    const std::wstring logPath = output_ / L"run.log";
    const std::string said = Utf8(forged) + ": named as the list's second names are, but not made by this program "
                                            "for the list as it is now: left as it is";
    // Counts how often a part occurs in a text, so that a message said twice fails as well as one
    // not said. The search moves on by one character after each hit.
    const auto times = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // The two changes build on each other: the first adds NEW-1, the second removes PUMP-1, and
    // the final comparison of the list depends on both.
    for (const std::vector<std::wstring>& form : {std::vector<std::wstring>{L"--add", L"Новый", L"NEW-1"},
                                                  std::vector<std::wstring>{L"--remove", L"PUMP-1"}}) {
        SCOPED_TRACE(Utf8(form[0]));
        ::DeleteFileW(logPath.c_str());
        std::vector<std::wstring> arguments = form;
        arguments.insert(arguments.end(), {L"-v", L"--log", logPath});
        const ToolRun run = Opclist(Quoted(arguments));
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(times(run.out, said), 1u) << run.out;
        EXPECT_EQ(times(opcreg::test::ReadBytes(logPath), said), 1u);
    }
    // Without -v the message is left out and the change still goes through, so a plain run prints
    // nothing.
    EXPECT_EQ(Opclist(L"--add x NEW-2").out, "");
    // NEW-1 and NEW-2 remain in the order added, PUMP-1 is gone, and no entry of the other file
    // has come in.
    EXPECT_EQ(ReadList(), Record("\xCD\xEE\xE2\xFB\xE9", "NEW-1") + Record("x", "NEW-2"));
    EXPECT_EQ(opcreg::test::ReadBytes(forged), older);
    ::DeleteFileW(forged.c_str());
}

// Two objects of one file that the list would hold as one entry, under one
// of their titles, are a bad call naming both lines, and nothing changes;
// the same object twice, as stored, is a plain duplicate.
TEST_F(OpclistStatus, ObjectsThatStoreAsOneEntryAreABadCall) {
    InstallServer();
    const std::string list = Record("pump", "PUMP-1");
    const std::string k33(33, 'K');  // a key's field holds 33 bytes
    const std::wstring objects = work_ / L"objects.txt", logPath = output_ / L"run.log";
    const struct {
        const char* what;
        std::string file, said;
    } cases[] = {
        {"keys cut alike", "\r\na\tNEW-1\r\nb\t" + k33 + "-023\r\nc\t" + k33 + "-069\r\n",
         "lines 3 and 4: the keys \"" + k33 + "-023\" and \"" + k33 + "-069\" are both stored as \"" + k33 + "\""},
        {"keys the code page stores alike", "Кафе\tCafé\r\nCafe\tCafe\r\n",
         "lines 1 and 2: the keys \"Café\" and \"Cafe\" are both stored as \"Cafe\" (code page 1251)"},
        {"one key with two titles", "one\tNEW-1\r\nb\tNEW-2\r\ntwo\tNEW-1\r\n",
         "lines 1 and 3: one key with two titles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteList(list);
        opcreg::test::WriteBytes(objects, c.file);
        ::DeleteFileW(logPath.c_str());
        const ToolRun run = Opclist(Quoted({L"--add-all", objects, L"--log", logPath}));
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
        // The reason is logged in the same words, so an unattended installation can be traced to
        // the two lines.
        EXPECT_NE(opcreg::test::ReadBytes(logPath).find(c.said), std::string::npos);
        EXPECT_EQ(ReadList(), list);
    }
    WriteList(list);
    // Four lines that give two records. The last two differ as written but store the same title
    // and the same key, Cafe, unlike the case above where the titles differ as stored too.
    opcreg::test::WriteBytes(objects, "same\tNEW-1\r\nsame\tNEW-1\r\nCafé\tCafé\r\nCafe\tCafe\r\n");
    const ToolRun run = Opclist(Quoted({L"--add-all", objects}));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(ReadList(), list + Record("same", "NEW-1") + Record("Cafe", "Cafe"));
}

// A list marked read-only: every change ends with 5 and says the list is
// read-only, and nothing is made beside it.
TEST_F(OpclistStatus, AReadOnlyListIsSaidToBeReadOnly) {
    InstallServer();
    const std::string list = Record("pump", "PUMP-1");
    WriteList(list);
    // An assertion and not an expectation, since without the attribute the changes below would
    // succeed and the rest would mean nothing.
    ASSERT_TRUE(::SetFileAttributesW(ListPath().c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring logPath = output_ / L"run.log";
    for (const std::vector<std::wstring>& form : {std::vector<std::wstring>{L"--add", L"Новый", L"NEW-1"},
                                                  std::vector<std::wstring>{L"--remove", L"PUMP-1"}}) {
        SCOPED_TRACE(Utf8(form[0]));
        ::DeleteFileW(logPath.c_str());
        std::vector<std::wstring> arguments = form;
        arguments.insert(arguments.end(), {L"--log", logPath});
        const ToolRun run = Opclist(Quoted(arguments));
        EXPECT_EQ(run.exitCode, 5u) << run.err;
        // The whole text is compared: code 5 alone would also fit a folder or a denied access, and
        // the user needs to know which it is.
        EXPECT_EQ(run.err, "failed: " + Utf8(ListPath()) + ": the file is read-only (system code 5)\n");
        EXPECT_NE(opcreg::test::ReadBytes(logPath).find("failed: " + Utf8(ListPath()) +
                                                        ": the file is read-only (system code 5)"),
                  std::string::npos);
    }
    // The attribute is cleared again before the end, because Windows refuses to delete a read-only
    // file and later cleanup would fail on it.
    ASSERT_TRUE(::SetFileAttributesW(ListPath().c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(ReadList(), list);
    // The list is the only name left in the server folder, so neither a working file nor a claims
    // file was created before the refusal. The log does not count, being in another folder.
    EXPECT_EQ(server_.Names(), std::vector<std::wstring>{kListName});
}

// Another instance that never lets the list's lock go (frozen, or stuck on a
// stalled drive): a change gives up after the lock's 30 seconds with the
// status of a list in use, and changes nothing.
TEST_F(OpclistStatus, ALockHeldThirtySecondsIsAListInUse) {
    InstallServer();
    const std::string list = Record("pump", "PUMP-1");
    WriteList(list);
    // The lock is taken by the test process itself and kept until the test ends. The list file is
    // not held open, so the status 4 comes from the lock and not from a sharing conflict.
    const opcreg::ListLock frozen(ListPath());
    // The run gets 60 seconds because the tool spends 30 of them waiting; the helper's usual limit
    // of 30 would cut it off before it could report.
    const ToolRun run = Opclist(L"--add Новый NEW-1", 60000);
    EXPECT_EQ(run.exitCode, 4u) << run.err;
    EXPECT_NE(run.err.find("try again later"), std::string::npos) << run.err;
    EXPECT_EQ(ReadList(), list);
}

TEST_F(OpclistStatus, TextStoredOtherwiseAndAPathWithoutSeparatorAreTold) {
    SetServerPath(server_.Path().substr(0, server_.Path().size() - 1));  // no "\" at its end
    // The list's name is put straight after the Path, so a folder "dir" gives "dirprop.izs" next
    // to the folder and not inside it. It lies outside the server folder, which is why the test
    // deletes it itself at the end.
    const std::wstring listPath = server_.Path().substr(0, server_.Path().size() - 1) + L"prop.izs";
    const std::wstring logPath = output_ / L"run.log";
    // The title has 88 characters: eight up to the second space, then 80 x's. The field holds 77
    // bytes, so 69 x's remain, and the Chinese character has no place in code page 1251 and
    // becomes "?".
    const ToolRun run = Opclist(Quoted({L"--add", L"Насос 水 " + std::wstring(80, L'x'), L"Café", L"--log", logPath}));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // The change succeeds, so these are warnings: they appear on standard error with status 0 and
    // without -v.
    EXPECT_NE(run.err.find("does not end with \"\\\": the list is " + Utf8(listPath)), std::string::npos) << run.err;
    const std::string title = "Café: title stored as \"Насос ? " + std::string(69, 'x') + "\" (code page 1251)";
    const std::string key = "Café: key stored as \"Cafe\" (code page 1251)";
    EXPECT_NE(run.err.find(title + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(key + "\n"), std::string::npos) << run.err;
    const std::string log = opcreg::test::ReadBytes(logPath);
    // The log ends its lines with a carriage return and line feed, standard error with a line feed
    // alone.
    EXPECT_NE(log.find(title + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(key + "\r\n"), std::string::npos) << log;
    // Stored as opcreg.exe stores it, beside the folder as the plain prefix says.
    const std::string stored = Record("\xCD\xE0\xF1\xEE\xF1 ? " + std::string(69, 'x'), "Cafe");
    EXPECT_EQ(opcreg::test::ReadBytes(listPath), stored);

    // --strict refuses what would be stored otherwise, naming each text and,
    // in an objects file, its line; nothing changes.
    const std::wstring objects = work_ / L"objects.txt";
    opcreg::test::WriteBytes(objects, "Насос\tPUMP-1\r\nНасос 水\tPUMP-2\r\nКлапан\tVALVE-ü\r\n");
    // The first call repeats the add that succeeded above with warnings. With --strict the same
    // two sentences come back as refusals. The second call adds --dry-run, which must not soften
    // the refusal to an answer of 0 or 1.
    const struct {
        std::vector<std::wstring> arguments;
        std::vector<std::string> said;
    } strict[] = {
        {{L"--add", L"Насос 水 " + std::wstring(80, L'x'), L"Café", L"--strict"},
         {title + ": refused (--strict)", key + ": refused (--strict)"}},
        {{L"--add-all", objects, L"--strict", L"--dry-run"},
         {Utf8(objects) + ", line 2, PUMP-2: title stored as \"Насос ?\" (code page 1251): refused (--strict)",
          Utf8(objects) + ", line 3, VALVE-ü: key stored as \"VALVE-u\" (code page 1251): refused (--strict)"}},
    };
    for (const auto& c : strict) {
        SCOPED_TRACE(Utf8(c.arguments[0]));
        const ToolRun refused = Opclist(Quoted(c.arguments));
        EXPECT_EQ(refused.exitCode, 2u) << refused.err;
        // The line feed is part of the search, so each sentence must end there with nothing added
        // after it.
        for (const std::string& said : c.said) EXPECT_NE(refused.err.find(said + "\n"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--strict: nothing was changed"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(opcreg::test::ReadBytes(listPath), stored);
    }
    // What the code page stores as given goes through.
    EXPECT_EQ(Opclist(L"--add Pump PUMP-9 --strict").exitCode, 0u);
    // The new record is appended to the same file beside the folder, which also shows that
    // --strict does not stand in the way of plain text.
    EXPECT_EQ(opcreg::test::ReadBytes(listPath), stored + Record("Pump", "PUMP-9"));
    ::DeleteFileW(listPath.c_str());
}

}  // namespace
}  // namespace e2e

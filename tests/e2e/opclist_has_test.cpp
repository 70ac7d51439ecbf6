// opclist.exe --has as an installer runs it after opcreg.exe: its exit status
// answers whether the key is listed, judged as opcreg.exe judges it.
#include "server_fixture.h"

#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/win.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

struct ToolRun {
    // Keeps this value where Opclist returns before it has started the tool.
    unsigned long exitCode = opcreg::harness::Process::kKilled;
    std::string out, err;  // UTF-8
};

std::string Utf8(const std::wstring& text) { return opcreg::ToUtf8(text); }

using opcreg::UniqueFile;

// Opclist runs the tool under test and collects its status and both streams; Register runs
// opcreg.exe on the same server folder, so a test can compare the two.
class OpclistHasTest : public ServerFixture {
protected:
    // Runs opclist.exe with the command line as written; its output goes to
    // files (Wine's helpers would hold a pipe open).
    ToolRun Opclist(const std::wstring& arguments) const {
        // TRUE makes the handles inheritable, which the tool needs to write to them as its
        // standard output and error.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Fresh files for each run: a helper process of Wine's may still hold
        // the last run's.
        const std::wstring number = std::to_wstring(++runs_);
        const std::wstring outPath = output_ / (L"out" + number), errPath = output_ / (L"err" + number);
        ToolRun run;
        {
            // Full sharing lets the files be read back, and deleted with their folder, while a
            // helper still has them open.
            constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            // CREATE_NEW fails on a name already there, so a run cannot pick up an earlier run's
            // output.
            UniqueFile out(::CreateFileW(outPath.c_str(), GENERIC_WRITE, kShareAll, &inherit, CREATE_NEW, 0, nullptr));
            UniqueFile err(::CreateFileW(errPath.c_str(), GENERIC_WRITE, kShareAll, &inherit, CREATE_NEW, 0, nullptr));
            if (!out || !err) {
                ADD_FAILURE() << "cannot create the output files: " << ::GetLastError();
                return run;
            }
            opcreg::harness::StartOptions start;
            start.currentDirectory = work_.Path();
            start.output = out.get();
            start.error = err.get();
            opcreg::test::ChildProcess tool(OpclistPath(), arguments, start);
            run.exitCode = tool.Wait(30000);
        }
        // The block has ended, so the tool was waited for and this side's handles are closed
        // before the files are read.
        run.out = opcreg::test::ReadBytes(outPath);
        run.err = opcreg::test::ReadBytes(errPath);
        return run;
    }

    // Mode "a" adds an entry for the key and "d" removes it; the title is the same for both.
    Observation Register(const std::wstring& key, const std::wstring& mode) const {
        RunOptions options;
        options.arguments = Quoted({L"Объект", key, mode});
        return RunProgram(options);
    }

    opcreg::test::TempFolder output_;
    // Mutable because Opclist is const. It goes up before each use: out1 and err1, then out2 and
    // err2.
    mutable int runs_ = 0;
};

// Keys in the Cyrillic code page (the fixture runs in it).
const std::string kLongKey1251(33, 'K');              // 50 K's, as stored: cut to 33
constexpr char kValve1251[] = "\xC7\xC0\xC4\xC2-1";   // "ЗАДВ-1"

// Seven whole entries of 112 bytes and a fragment of 111, 895 bytes in all. The order counts: the
// verbose test expects PUMP-1 as entry 2 and Cafe as entry 4, of 7.
std::string SampleList() {
    std::string damagedKey = Record("bad key", "PUMP-9");
    // The key's length is the byte at offset 78, and its 33 bytes fill offsets 79 to 111, the end
    // of the entry. A length of 40 would run past that.
    damagedKey[78] = 40;  // a key length past the field: matches nothing
    std::string damagedTitle = Record("bad title", "PUMP-7");
    // A title's length should not matter to a search by key, so PUMP-7 is still expected to be
    // found.
    damagedTitle[0] = static_cast<char>(200);  // the key is still whole
    // The fragment lacks just its last byte and still holds all of PUMP-8, yet the key must count
    // as unlisted, since the entry is not whole.
    return Record("first", "PUMP-0") + Record("\xCD\xE0\xF1\xEE\xF1 \xB9" "1", "PUMP-1") +
           Record("long", kLongKey1251) + Record("cafe", "Cafe") + Record("valve", kValve1251) + damagedKey +
           damagedTitle + Record("cut short", "PUMP-8").substr(0, 111);
}

enum class Server { NoKey, KeyWithoutPath, EmptyPath, NumericPath, FolderGone, Installed };
// Folder puts a directory where the list file should be: something is there, but it cannot be read
// as a list.
enum class List { None, Sample, Folder };

// Each case sets up the registry and the list from nothing, runs the tool once and checks its
// status: 0 for listed, 1 for not listed, 2 where there is no answer. A missing list is status 1
// in an existing folder, but 2 where the list file itself was named.
TEST_F(OpclistHasTest, ExitStatusTellsWhetherTheKeyIsListed) {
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
        {"no server key", Server::NoKey, List::Sample, L"--has PUMP-1", 2},
        {"a server key without Path", Server::KeyWithoutPath, List::None, L"--has PUMP-1", 2},
        {"an empty Path", Server::EmptyPath, List::None, L"--has PUMP-1", 2},
        {"a Path of a number type", Server::NumericPath, List::None, L"--has PUMP-1", 2},
        {"a server folder that does not exist", Server::FolderGone, List::None, L"--has PUMP-1", 2},
        {"a list that cannot be read", Server::Installed, List::Folder, L"--has PUMP-1", 2},
        {"a list file given that does not exist", Server::Installed, List::None, L"--has PUMP-1 LIST", 2},
        {"no key", Server::Installed, List::Sample, L"--has", 2},
    };
    for (const auto& c : cases) {
        // What the last case left is cleared first. DeleteFileW does not remove a folder, nor
        // RemoveDirectoryW a file, so both are tried on the list's path, and the one that does not
        // fit fails without harm.
        SCOPED_TRACE(c.situation);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kServerKey);
        ::DeleteFileW(ListPath().c_str());
        ::RemoveDirectoryW(ListPath().c_str());
        switch (c.server) {
        case Server::NoKey: break;
        case Server::KeyWithoutPath: CreateServerKey(); break;
        case Server::EmptyPath: SetEmptyPath(); break;
        case Server::NumericPath: SetNumericPath(); break;
        case Server::FolderGone: SetServerPath(server_ / L"gone\\"); break;
        case Server::Installed: InstallServer(); break;
        }
        // The sample is written even where the server key is missing. The cases that give FOLDER
        // or LIST then show that a path is enough, and "no server key" that a list on disk is not.
        if (c.list == List::Sample) WriteList(SampleList());
        if (c.list == List::Folder) ::CreateDirectoryW(ListPath().c_str(), nullptr);
        std::wstring arguments = c.arguments;
        // The real paths are known only at run time. They are quoted so that a space in one does
        // not split the argument.
        if (auto at = arguments.find(L"FOLDER"); at != std::wstring::npos)
            arguments.replace(at, 6, L"\"" + server_.Path() + L"\"");
        if (auto at = arguments.find(L"LIST"); at != std::wstring::npos)
            arguments.replace(at, 4, L"\"" + ListPath() + L"\"");

        const ToolRun run = Opclist(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << "stderr: " << run.err;
        // An answer is silent; no answer says why.
        EXPECT_EQ(run.out, "");
        // One check for both directions: standard error must be empty for statuses 0 and 1, and
        // must not be for 2.
        EXPECT_EQ(run.err.empty(), c.exitCode != 2) << run.err;
    }
    ::RemoveDirectoryW(ListPath().c_str());
}

// The steps build on one another: no server key at first, then a Path of a number type, then a
// folder that is not there. Only the last gets as far as a list file, so only its message names
// one.
TEST_F(OpclistHasTest, TheReasonForNoAnswerIsOnStandardError) {
    EXPECT_EQ(Opclist(L"--has PUMP-1").err, "the server is not installed for this user\n");
    SetNumericPath();
    EXPECT_EQ(Opclist(L"--has PUMP-1").err, "Invalid data type for 'Path'\n");
    SetServerPath(server_ / L"gone\\");
    EXPECT_EQ(Opclist(L"--has PUMP-1").err, Utf8(server_ / L"gone\\prop.izs") + ": Path not found\n");
}

// The first answer needs a server folder without a list, so the sample is written after it. The
// switch is tried after and before --has, short and long, and a key stored otherwise than given is
// shown in both forms.
TEST_F(OpclistHasTest, VerboseTellsTheAnswerInWords) {
    InstallServer();
    EXPECT_EQ(Opclist(L"--has PUMP-1 -v").out, "PUMP-1 is not listed: there is no " + Utf8(ListPath()) + " yet\n");
    WriteList(SampleList());
    EXPECT_EQ(Opclist(L"--verbose --has PUMP-1").out, "PUMP-1 is listed in " + Utf8(ListPath()) + " (entry 2 of 7)\n");
    EXPECT_EQ(Opclist(L"-v --has Café").out, "Café (stored as Cafe) is listed in " + Utf8(ListPath()) + " (entry 4 of 7)\n");
}

// What opcreg.exe just added is found and what it just removed is not, for
// keys that storing cuts or converts too.
TEST_F(OpclistHasTest, AgreesWithTheProgram) {
    InstallServer();
    // The first key has 37 characters, one byte each in code page 1251, so storing cuts it to 33.
    // The second fits but is converted to Cafe.
    const std::vector<std::wstring> keys = {L"Задвижка №1 — резервная линия, ввод 2", L"Café"};
    for (const std::wstring& key : keys) {
        const Observation seen = Register(key, L"a");
        ASSERT_TRUE(seen.exited) << seen;
        EXPECT_EQ(Opclist(Quoted({L"--has", key})).exitCode, 0u) << Utf8(key);
    }
    // One entry for each of the two keys, 224 bytes.
    EXPECT_EQ(ReadList().size(), 2 * 112u);
    for (const std::wstring& key : keys) {
        const Observation seen = Register(key, L"d");
        ASSERT_TRUE(seen.exited) << seen;
        EXPECT_EQ(Opclist(Quoted({L"--has", key})).exitCode, 1u) << Utf8(key);
    }
    // Status 1 shows only that a key is no longer found; the empty list shows that nothing of
    // either entry stayed behind.
    EXPECT_EQ(ReadList(), "");
}

}  // namespace
}  // namespace e2e

/*
 * Runs InstallCommand inside the test process against a scratch registry key whose "Path" value
 * leads to a temporary folder in the server's place. Each test looks at some of three results: the
 * status text, the number of calls reporting a missing server, and the list file left behind.
 * Tests that need an installed server call InstallServer first; the others start without the key.
 */
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/install_command.h"
#include "registration/object_list.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

using test::Exists;
using test::ReadBytes;

class InstallCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // A relative list would land in the current directory: watch it.
        ::GetCurrentDirectoryW(MAX_PATH, savedDirectory);
        ::SetCurrentDirectoryW(cwd.Path().c_str());
    }
    // Runs before the fixture's members are destroyed: Windows will not remove a folder that is
    // still a process's current directory, so cwd could not be deleted otherwise.
    void TearDown() override { ::SetCurrentDirectoryW(savedDirectory); }

    void InstallServer() {
        key.Create();
        key.SetString(L"Path", server.Path());
    }

    // Runs the command; returns how many times it found the server missing.
    int Run(const std::vector<std::wstring>& args) {
        int missing = 0;
        InstallCommand(args, key.Path(), [&](const std::wstring& text) { status = text; }, [&] { ++missing; });
        return missing;
    }

    // Gives 0 when nothing is thrown, which no expected code here equals. An exception other than
    // IoError passes through and fails the test.
    unsigned long IoCode(const std::vector<std::wstring>& args) {
        try {
            Run(args);
        } catch (const IoError& e) {
            return e.Code();
        }
        return 0;
    }

    test::ScratchKey key;
    test::TempFolder server, cwd;
    // Not cleared between runs, so a run that tells nothing leaves the earlier text.
    std::wstring status;  // as told last
    wchar_t savedDirectory[MAX_PATH]{};
};

TEST_F(InstallCommandTest, AddsThenFindsListedThenRemoves) {
    InstallServer();
    // The rows share one list, so their order matters: each starts from what the row before left.
    // The suffix is З for added, У for already listed and Д for removed; one entry is 112 bytes,
    // so a repeated add leaves the size alone.
    const struct {
        const wchar_t* mode;
        const wchar_t* status;
        std::size_t listSize;
    } steps[] = {
        {L"a", L"Насос №1 | PUMP-1: З", 112},
        {L"a", L"Насос №1 | PUMP-1: У", 112},
        {L"D", L"Насос №1 | PUMP-1: У", 112},   // only a lower-case d removes
        {L"dd", L"Насос №1 | PUMP-1: У", 112},
        {L"d", L"Насос №1 | PUMP-1: Д", 0},
        {L"d", L"Насос №1 | PUMP-1: Д", 0},    // removal of an unlisted key is still done
        {L"D", L"Насос №1 | PUMP-1: З", 112},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Run({L"Насос №1", L"PUMP-1", step.mode}), 0);
        EXPECT_EQ(status, step.status) << "mode " << ToUtf8(step.mode);
        EXPECT_EQ(ReadBytes(server / kListFileName).size(), step.listSize);
    }
}

TEST_F(InstallCommandTest, StatusShowsArgumentsWholeEvenWhenTheEntryCutsThem) {
    InstallServer();
    // An entry's key holds at most 33 bytes and its title lies before byte 78, so neither 50 nor
    // 90 letters can fit.
    const std::wstring title(90, L'T'), longKey(50, L'K');
    Run({title, longKey, L"a"});
    EXPECT_EQ(status, title + L" | " + longKey + L": З");
}

TEST_F(InstallCommandTest, AnyOtherArgumentCountDoesNothing) {
    InstallServer();
    for (const auto& args : std::vector<std::vector<std::wstring>>{{}, {L"t", L"k"}, {L"t", L"k", L"a", L"x"}}) {
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(status, L"");
    }
    EXPECT_FALSE(Exists(server / kListFileName));
}

TEST_F(InstallCommandTest, ServerNotInstalled) {
    // No key; then a key without "Path"; then an empty "Path".
    EXPECT_EQ(Run({L"t", L"k", L"a"}), 1);
    EXPECT_EQ(status, L"t | k");
    key.Create();
    EXPECT_EQ(Run({L"t", L"k", L"a"}), 1);
    key.SetString(L"Path", L"");
    EXPECT_EQ(Run({L"t", L"k", L"d"}), 1);
    EXPECT_EQ(status, L"t | k");
    EXPECT_FALSE(Exists(cwd / kListFileName));
    EXPECT_FALSE(Exists(cwd / kTempFileName));
}

TEST_F(InstallCommandTest, WrongTypeOfPathIsAnErrorAndTouchesNothing) {
    key.Create();
    const DWORD number = 1;
    key.SetValue(L"Path", REG_DWORD, &number, sizeof number);
    try {
        Run({L"t", L"k", L"a"});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.Message(), L"Invalid data type for 'Path'");
    }
    // The base text was told before the value's type stopped the command.
    EXPECT_EQ(status, L"t | k");
    EXPECT_FALSE(Exists(cwd / kListFileName));
}

TEST_F(InstallCommandTest, FailuresKeepTheBaseTextWithoutSuffix) {
    InstallServer();
    // Unlike removing an unlisted key from an existing list, removing from a list that does not
    // exist is an error, and must not leave an empty file.
    EXPECT_EQ(IoCode({L"t", L"k", L"d"}), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(status, L"t | k");
    EXPECT_FALSE(Exists(server / kListFileName));

    // Here the folder itself is missing, not just the file, so the code is 3 instead of 2.
    key.SetString(L"Path", server.Path() + L"missing\\");
    EXPECT_EQ(IoCode({L"t", L"k", L"a"}), static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(status, L"t | k");
}

}  // namespace
}  // namespace opcreg

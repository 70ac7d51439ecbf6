// The list a tool's path names, or the installed server's.
#include "registration/object_list.h"
#include "registration/server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace opcreg {
namespace {

using test::ScratchKey;
using test::TempFolder;
using test::WriteBytes;

struct LocateCase {
    const char* what;
    // Without a value, LocateList turns to the registry key instead.
    std::optional<std::wstring> path;
    std::wstring list, temp;
    bool missingIsEmpty;
};

TEST(LocateList, AFolderHoldsTheServersListAnythingElseIsAListFile) {
    TempFolder folder;
    const std::wstring& withSeparator = folder.Path();
    // Path() ends with a separator; cutting it gives the folder's other spelling.
    const std::wstring bare = withSeparator.substr(0, withSeparator.size() - 1);
    // Only this file is created, so the table covers both a list file that exists and one,
    // new.izs, that does not.
    WriteBytes(folder / L"objects.izs", "");
    const LocateCase cases[] = {
        {"a folder", bare, folder / kListFileName, folder / kTempFileName, true},
        {"a folder with its backslash", withSeparator, folder / kListFileName, folder / kTempFileName, true},
        {"a folder with a slash", bare + L"/", bare + L"/" + kListFileName, bare + L"/" + kTempFileName, true},
        {"a list file", folder / L"objects.izs", folder / L"objects.izs", folder / kTempFileName, false},
        {"a path to nothing yet", folder / L"new.izs", folder / L"new.izs", folder / kTempFileName, false},
    };
    // Never created, so whatever is found can come only from the path given.
    ScratchKey unused;
    for (const LocateCase& c : cases) {
        const std::optional<FoundList> found = LocateList(c.path, unused.Path());
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->files.list, c.list) << c.what;
        EXPECT_EQ(found->files.temp, c.temp) << c.what;
        EXPECT_EQ(found->missingIsEmpty, c.missingIsEmpty) << c.what;
    }
}

TEST(LocateList, WithoutAPathTheInstalledServersFolderAsAPlainPrefix) {
    ScratchKey key;
    // The three stages run in order on one key: absent, present without the value, then complete.
    EXPECT_FALSE(LocateList(std::nullopt, key.Path())) << "no key";
    key.Create();
    EXPECT_FALSE(LocateList(std::nullopt, key.Path())) << "no Path value";
    // Left without a final backslash on purpose: the expected list is the value with the file name
    // joined straight on, no separator put between them.
    key.SetString(kServerPathValue, L"C:\\srv");
    const std::optional<FoundList> found = LocateList(std::nullopt, key.Path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->files.list, std::wstring(L"C:\\srv") + kListFileName);
    // A list found through the installed server counts as empty when absent, as with a folder.
    EXPECT_TRUE(found->missingIsEmpty);
}

}  // namespace
}  // namespace opcreg

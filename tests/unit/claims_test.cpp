// Installations' claims on a list's keys: an undo takes back what no other
// installation asks for and what no one but a recorded installation listed,
// whatever the point an add or an undo was killed at.
#include "platform/error.h"
#include "platform/win.h"
#include "registration/claims.h"
#include "registration/list_steps.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/undo.h"
#include "tests/support/test_support.h"
#include "tests/unit/entries.h"
#include "tests/unit/list_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace opcreg {
namespace {

using test::Entry;
using test::Exists;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

class Claimed : public testing::Test {
protected:
    TempFolder folder;
    ListFiles files = ListFiles::InFolder(folder.Path());
    const std::wstring a = L"C:\\Station A\\objects.record", b = L"C:\\Station B\\objects.record";

    // A call of installation that did not finish: its claims stay its own.
    void Unfinished(const std::wstring& installation, const std::vector<std::wstring>& keys) {
        std::vector<NewObject> objects;
        for (const std::wstring& key : keys) objects.push_back({L"t", key});
        AddEntries(files, objects, [](std::size_t, AddOutcome) {}, installation);
    }
    void Add(const std::wstring& installation, const std::vector<std::wstring>& keys) {
        Unfinished(installation, keys);
        SettleClaims(files, installation);
    }
};

TEST_F(Claimed, UndoTakesBackWhatNoOtherInstallationAsksForAndARecordedOneListed) {
    WriteBytes(files.list, Entry("t", "PRE"));
    Add(a, {L"PRE", L"SHARED", L"MINE"});
    Add(b, {L"SHARED", L"THEIRS"});

    UndoOutcome undone = UndoEntries(files, L"c:\\STATION A\\Objects.record", nullptr, false);
    using Kept = UndoOutcome::Kept;
    EXPECT_EQ(undone.keys, (std::vector<std::wstring>{L"MINE", L"PRE", L"SHARED"}));
    EXPECT_EQ(undone.kept, (std::vector<Kept>{Kept::No, Kept::Found, Kept::Claimed}));
    EXPECT_EQ(undone.removal.dropped, (std::vector<std::size_t>{1, 0, 0}));
    EXPECT_FALSE(undone.installationStays);
    EXPECT_EQ(ReadBytes(files.list), Entry("t", "PRE") + Entry("t", "SHARED") + Entry("t", "THEIRS"));

    undone = UndoEntries(files, b, nullptr, false);
    EXPECT_EQ(undone.keys, (std::vector<std::wstring>{L"SHARED", L"THEIRS"}));
    EXPECT_EQ(ReadBytes(files.list), Entry("t", "PRE"));
    EXPECT_FALSE(Exists(files.claims)) << "claims outlived every installation";
    EXPECT_FALSE(Exists(files.temp));
}

// An installation added K; K was then taken away and listed again by other
// hands than a recorded installation's: its undo keeps K.
TEST_F(Claimed, AListingMadeAgainByAnotherHandIsNoInstallationsToTake) {
    const std::string pre = Entry("t", "PRE"), k = Entry("t", "K");
    const struct {
        const char* how;
        std::function<void()> takeAway, listAgain;
    } cases[] = {
        {"removed and added by calls no installation recorded",
         [&] { RemoveEntries(files, {L"K"}); },
         [&] { AddEntries(files, {{L"t", L"K"}}, [](std::size_t, AddOutcome) {}); }},
        {"dropped from the list's bytes, added by a call no installation recorded",
         [&] { WriteBytes(files.list, pre); },
         [&] { AddEntries(files, {{L"t", L"K"}}, [](std::size_t, AddOutcome) {}); }},
        {"removed by a call no installation recorded, written back by the server",
         [&] { RemoveEntries(files, {L"K"}); },
         [&] { WriteBytes(files.list, ReadBytes(files.list) + k); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        WriteBytes(files.list, pre);
        ::DeleteFileW(files.claims.c_str());
        Add(a, {L"K"});
        c.takeAway();
        c.listAgain();
        const UndoOutcome undone = UndoEntries(files, a, nullptr, false);
        EXPECT_EQ(undone.kept, std::vector<UndoOutcome::Kept>{UndoOutcome::Kept::Found});
        EXPECT_EQ(ReadBytes(files.list), pre + k);
    }
}

// The rollback of a repair under the same record takes back what the repair
// added and nothing the installation had: killed before it finished, or
// finished with a later step failing, or finished adding nothing. The
// uninstallation then takes back the rest.
TEST_F(Claimed, RollbackOfARepairTakesBackOnlyWhatTheRepairAdded) {
    const std::string installed = Entry("t", "PRE") + Entry("t", "K1");
    const struct {
        const char* repair;
        std::vector<std::wstring> asked;
        bool finished;
        std::vector<std::wstring> recorded;  // what its record lists as added
    } cases[] = {
        {"killed on the way, asking for a new key", {L"K1", L"K2"}, false, {}},
        {"finished, a new key added, a later step failing", {L"K1", L"K2"}, true, {L"K2"}},
        {"finished, nothing added, a later step failing", {L"K1"}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repair);
        WriteBytes(files.list, Entry("t", "PRE"));
        ::DeleteFileW(files.claims.c_str());
        Add(a, {L"K1"});
        if (c.finished)
            Add(a, c.asked);
        else
            Unfinished(a, c.asked);
        UndoOutcome undone = UndoEntries(files, a, &c.recorded, false);
        EXPECT_TRUE(undone.installationStays);
        EXPECT_EQ(ReadBytes(files.list), installed);

        undone = UndoEntries(files, a, nullptr, false);
        EXPECT_FALSE(undone.installationStays);
        EXPECT_EQ(ReadBytes(files.list), Entry("t", "PRE"));
        EXPECT_FALSE(Exists(files.claims));
    }
}

// Killed at a point of its add or of its undo, an installation's undo, run
// (again) to its end, leaves the list as it was before the add.
TEST_F(Claimed, InstallationKilledAnywhereIsTakenBackWholeByItsUndo) {
    namespace Steps = ListSteps;
    const std::string before = Entry("t", "PRE");
    const std::wstring dir = L"\"" + folder.Path() + L"\"";
    const std::wstring add = L"add-for \"" + a + L"\" " + dir + L" t NEW";
    const std::wstring undo = L"undo \"" + a + L"\" " + dir;
    const struct {
        const FaultPoint& step;
        bool killsTheUndo;
        bool landed;  // the new entry is in the list when the killed run ends
    } cases[] = {
        {Steps::kAddWrites, false, false},
        {Steps::kReadBack, false, true},
        {Steps::kAddCloses, false, true},
        {Steps::kMove, true, true},
        {Steps::kPutBack, true, false},
    };
    for (const auto& c : cases) {
        const std::string point = c.step.name;
        SCOPED_TRACE(std::string(c.killsTheUndo ? "the undo" : "the add") + " killed " + point);
        WriteBytes(files.list, before);
        ::DeleteFileW(files.claims.c_str());
        if (c.killsTheUndo) Add(a, {L"NEW"});
        test::ChildProcess killed(L"--child kill-at \"" + std::wstring(point.begin(), point.end()) + L"\" 1 " +
                                  (c.killsTheUndo ? undo : add));
        EXPECT_EQ(killed.Wait(), test::kKilledAtPoint) << "not killed at its point";
        EXPECT_EQ(ReadBytes(files.list), c.landed ? before + Entry("t", "NEW") : before);

        // A killed add's rollback: its record lists nothing yet.
        const std::vector<std::wstring> none;
        UndoEntries(files, a, c.killsTheUndo ? nullptr : &none, false);
        EXPECT_EQ(ReadBytes(files.list), before);
        EXPECT_FALSE(Exists(files.claims));
    }
}

// Claims this program did not write stop every change before the list is
// touched: going by them could take what another installation asks for.
TEST_F(Claimed, ClaimsNotInTheirFormStopEveryChangeBeforeTheList) {
    const std::string list = Entry("t", "K");
    const char* const broken[] = {
        "added\tK\tC:\\a.record",                            // cut before its line's end
        "taken\tK\tC:\\a.record\r\n",                        // no such word
        "added\tK\r\n",                                      // no installation
        "added\tK\t+\r\n",                                    // a pending claim of no installation
        "added\t\tC:\\a.record\r\n",                         // no key
    };
    for (const char* claims : broken) {
        SCOPED_TRACE(claims);
        WriteBytes(files.list, list);
        WriteBytes(files.claims, claims);
        const auto refused = [](auto change) {
            try {
                change();
            } catch (const IoError& e) {
                return e.Code() == IoError::kNotClaims;
            }
            return false;
        };
        EXPECT_TRUE(refused([&] { Add({}, {L"NEW"}); }));
        EXPECT_TRUE(refused([&] { Add(a, {L"NEW"}); }));
        EXPECT_TRUE(refused([&] { RemoveEntries(files, {L"K"}); }));
        EXPECT_TRUE(refused([&] { UndoEntries(files, a, nullptr, false); }));
        EXPECT_EQ(ReadBytes(files.list), list);
        EXPECT_EQ(ReadBytes(files.claims), claims);
    }
}

}  // namespace
}  // namespace opcreg

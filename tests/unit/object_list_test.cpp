#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_place.h"
#include "platform/numbers.h"
#include "platform/win.h"
#include "registration/list_scan.h"
#include "registration/list_steps.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/second_name.h"
#include "tests/support/test_support.h"
#include "tests/unit/entries.h"
#include "tests/unit/list_server.h"
#include "tests/unit/list_step_prose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <optional>
#include <map>
#include <set>

namespace opcreg {
namespace {

using test::Entry;
using test::Exists;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
namespace Steps = ListSteps;

std::string Cp1251(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= L'А' && c <= L'я') out += static_cast<char>(0xC0 + (c - L'А'));
        else if (c == L'№') out += '\xB9';
        else out += static_cast<char>(c);
    }
    return out;
}

std::string Numbered(const char* prefix, int n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// The whole entries of a list, sorted: for instances whose order is free.
std::vector<std::string> SortedEntries(const std::string& list) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at + kEntrySize <= list.size(); at += kEntrySize) entries.push_back(list.substr(at, kEntrySize));
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string NumberedEntries(const char* title, const char* keyPrefix, int count) {
    std::string entries;
    for (int i = 0; i < count; ++i) entries += Entry(title, Numbered(keyPrefix, i));
    return entries;
}

std::vector<std::string> Keys(const std::string& list) {
    std::vector<std::string> keys;
    for (std::size_t at = 0; at + kEntrySize <= list.size(); at += kEntrySize) {
        const auto* e = reinterpret_cast<const ObjectEntry*>(list.data() + at);
        keys.emplace_back(e->KeyBytes());
    }
    return keys;
}

// reported, when given, hears whether an outcome was reported, also when
// the add then fails.
AddOutcome Add(const std::wstring& folder, const std::wstring& title, const std::wstring& key,
               bool* reported = nullptr) {
    std::optional<AddOutcome> outcome;
    if (reported) *reported = false;
    AddEntry(folder, title, key, [&](AddOutcome o) {
        EXPECT_FALSE(outcome) << "reported twice";
        outcome = o;
        if (reported) *reported = true;
    });
    EXPECT_TRUE(outcome) << "no outcome reported";
    return outcome.value_or(AddOutcome::AlreadyPresent);
}

// Lists too long to print: where they part.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, parting at byte " << (parted.first - actual.begin());
}

unsigned long IoCodeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const IoError& e) {
        return e.Code();
    }
    return 0;
}

// The code of the IoError operation throws and the file it names; 0 and none
// where it goes through.
using IoFailure = std::pair<unsigned long, std::string>;
IoFailure IoFailureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const IoError& e) {
        return {e.Code(), ToUtf8(e.FilePath())};
    }
    return {0, ""};
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    return File::OpenForReading(a).Id() == File::OpenForReading(b).Id();
}

std::uint64_t FileIndexOf(const std::wstring& path) {
    FileIdentity identity;
    EXPECT_EQ(Identify(path, identity), 0u) << ToUtf8(path);
    return identity.index;
}

// What a change said it left alone: each file's name, and why.
using Why = LeftAlone::Why;
using SaidFiles = std::vector<std::pair<std::wstring, Why>>;
SaidFiles Said(const std::vector<LeftAlone>& leftAlone) {
    SaidFiles said;
    for (const LeftAlone& file : leftAlone) said.emplace_back(file.path.substr(file.path.rfind(L'\\') + 1), file.why);
    return said;
}

class ObjectList : public testing::Test {
protected:
    void TearDown() override { FileFaults::Disarm(); }

    TempFolder folder;
    std::wstring list = folder / kListFileName;
    std::wstring temp = folder / kTempFileName;

    // The second names of the list that are there.
    std::vector<std::wstring> SecondNames() const {
        std::vector<std::wstring> names;
        for (const std::wstring& name : folder.Names())
            if (name.starts_with(std::wstring(kListFileName) + kSecondNameMark)) names.push_back(name);
        return names;
    }
};

TEST_F(ObjectList, FirstAddCreatesTheListWithOneExactEntry) {
    EXPECT_EQ(Add(folder.Path(), L"Насос №1", L"PUMP-1"), AddOutcome::Added);
    const std::string bytes = ReadBytes(list);
    ASSERT_EQ(bytes.size(), kEntrySize);
    std::string expected(kEntrySize, '\0');
    expected[0] = 8;
    expected.replace(1, 8, Cp1251(L"Насос №1"));
    expected[78] = 6;
    expected.replace(79, 6, "PUMP-1");
    EXPECT_EQ(bytes, expected);
}

TEST_F(ObjectList, AddOfAListedKeyChangesNothing) {
    const std::string before = Entry("a", "K1") + Entry("b", "PUMP-1") + Entry("c", "K3") + "fragment";
    WriteBytes(list, before);
    EXPECT_EQ(Add(folder.Path(), L"other title", L"PUMP-1"), AddOutcome::AlreadyPresent);
    EXPECT_EQ(ReadBytes(list), before);
}

TEST_F(ObjectList, AddAppendsAfterTheLastWholeEntryOverAnyFragment) {
    const std::string entries = Entry("a", "K1") + Entry("b", "K2");
    for (std::size_t fragment : {0, 1, 50, 111}) {
        WriteBytes(list, entries + std::string(fragment, '\x7F'));
        EXPECT_EQ(Add(folder.Path(), L"t", L"K3"), AddOutcome::Added);
        EXPECT_EQ(ReadBytes(list), entries + Entry("t", "K3")) << "fragment of " << fragment;
    }
}

TEST_F(ObjectList, KeysAreCaseSensitiveAndNotTrimmed) {
    WriteBytes(list, Entry("a", "PUMP-1"));
    for (const wchar_t* key : {L"pump-1", L"PUMP-1 ", L" PUMP-1", L"PUMP-"})
        EXPECT_EQ(Add(folder.Path(), L"t", key), AddOutcome::Added) << ToUtf8(key);
    EXPECT_EQ(Keys(ReadBytes(list)), (std::vector<std::string>{"PUMP-1", "pump-1", "PUMP-1 ", " PUMP-1", "PUMP-"}));
}

// A key is known by its stored form, so keys that encoding cuts or changes
// neither pile up nor become impossible to remove.
TEST_F(ObjectList, KeysChangedByEncodingAreFoundAgain) {
    const std::wstring longKey(40, L'K');
    const std::wstring unknownChars = L"泵-1";  // no such characters in the code page
    for (const std::wstring& key : {longKey, unknownChars}) {
        EXPECT_EQ(Add(folder.Path(), L"t", key), AddOutcome::Added);
        EXPECT_EQ(Add(folder.Path(), L"t", key), AddOutcome::AlreadyPresent);
    }
    EXPECT_EQ(Keys(ReadBytes(list)), (std::vector<std::string>{std::string(33, 'K'), "?-1"}));
    RemoveEntries(folder.Path(), longKey);
    RemoveEntries(folder.Path(), unknownChars);
    EXPECT_EQ(ReadBytes(list), "");
}

TEST_F(ObjectList, LongTitlesAreStoredCut) {
    Add(folder.Path(), std::wstring(100, L'Я'), L"K");
    const std::string bytes = ReadBytes(list);
    ASSERT_EQ(bytes.size(), kEntrySize);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 77);
    EXPECT_EQ(bytes.substr(1, 77), std::string(77, '\xDF'));
}

TEST_F(ObjectList, RemoveDropsEveryEntryWithTheKeyAndKeepsTheRestByteForByte) {
    std::string damaged = Entry("d", "PUMP-1");
    damaged[78] = 40;  // a key length past the field: damage, never a match
    std::string withJunk = Entry("j", "K2");
    withJunk.replace(100, 5, "junk!");  // bytes past the key's length are kept too
    WriteBytes(list, Entry("a", "PUMP-1") + Entry("b", "K1") + damaged + Entry("c", "PUMP-1") + withJunk +
                         Entry("e", "PUMP-1") + "frag");
    RemoveEntries(folder.Path(), L"PUMP-1");
    EXPECT_EQ(ReadBytes(list), Entry("b", "K1") + damaged + withJunk);
    EXPECT_FALSE(Exists(temp));
}

TEST_F(ObjectList, RemoveOfAnUnlistedKeyRewritesTheSameEntries) {
    const std::string entries = Entry("a", "K1") + Entry("b", "K2");
    WriteBytes(list, entries);
    RemoveEntries(folder.Path(), L"K3");
    EXPECT_EQ(ReadBytes(list), entries);
    WriteBytes(list, "");
    RemoveEntries(folder.Path(), L"K3");
    EXPECT_TRUE(Exists(list));
    EXPECT_EQ(ReadBytes(list), "");
}

TEST_F(ObjectList, DamagedKeyLengthNeverMatches) {
    // Its first 33 key bytes equal the key looked for; its length says 34.
    std::string damaged = Entry("d", std::string(33, 'K'));
    damaged[78] = 34;
    WriteBytes(list, damaged);
    EXPECT_EQ(Add(folder.Path(), L"t", std::wstring(33, L'K')), AddOutcome::Added);
    EXPECT_EQ(ReadBytes(list), damaged + Entry("t", std::string(33, 'K')));
}

TEST_F(ObjectList, FolderIsAPlainPrefix) {
    const std::wstring prefix = folder.Path() + L"srv";  // no separator at the end
    Add(prefix, L"t", L"K");
    EXPECT_TRUE(Exists(folder / L"srvprop.izs"));
    RemoveEntries(prefix, L"K");
    EXPECT_EQ(ReadBytes(folder / L"srvprop.izs"), "");
}

TEST_F(ObjectList, FailuresToOpenLeaveNothingBehind) {
    const std::wstring missingFolder = folder / L"no such folder\\";
    EXPECT_EQ(IoCodeOf([&] { Add(missingFolder, L"t", L"K"); }), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(missingFolder, L"K"); }), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"K"); }), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(list));
    EXPECT_FALSE(Exists(temp));

    // A folder where the list should be is not taken for one.
    ASSERT_TRUE(::CreateDirectoryW(list.c_str(), nullptr));
    EXPECT_EQ(IoCodeOf([&] { Add(folder.Path(), L"t", L"K"); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"K"); }), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Exists(temp));
}

// A list marked read-only is refused before anything is made or written,
// even where the system would let the write through (Wine, for root): the
// list stays as it was, with nothing beside it, a leftover name not taken in.
TEST_F(ObjectList, ReadOnlyListIsRefusedBeforeAnythingIsDone) {
    const std::string before = Entry("a", "K1") + Entry("b", "DROP");
    WriteBytes(list, before);
    const std::wstring leftover = SecondName::Spelled(list, 1, FileIndexOf(list), kEntrySize);
    WriteBytes(leftover, Entry("a", "K1") + Entry("late", "LATE"));
    ASSERT_TRUE(::SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(IoFailureOf([&] { Add(folder.Path(), L"t", L"NEW"); }), IoFailure(ERROR_ACCESS_DENIED, ToUtf8(list)));
    EXPECT_EQ(IoFailureOf([&] { RemoveEntries(folder.Path(), L"DROP"); }),
              IoFailure(ERROR_ACCESS_DENIED, ToUtf8(list)));
    ASSERT_TRUE(::SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(ReadBytes(list), before);
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{leftover.substr(folder.Path().size())});
}

// A failure names the file of its step: here temp.tmp, which is a folder.
TEST_F(ObjectList, FailureNamesTheFileOfItsStep) {
    WriteBytes(list, Entry("a", "K1"));
    ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
    EXPECT_EQ(IoFailureOf([&] { RemoveEntries(folder.Path(), L"K1"); }), IoFailure(ERROR_ACCESS_DENIED, ToUtf8(temp)));
    EXPECT_EQ(ReadBytes(list), Entry("a", "K1"));
    EXPECT_TRUE(::RemoveDirectoryW(temp.c_str()));
}

TEST_F(ObjectList, ListHeldWithoutSharingIsASharingViolation) {
    const std::string before = Entry("a", "K1");
    WriteBytes(list, before);
    UniqueFile holder(::CreateFileW(list.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    // A refusal that lasts: the test's short schedule (the program's own is
    // checked end to end).
    FileFaults::SetRetryBudget(300);
    EXPECT_EQ(IoCodeOf([&] { Add(folder.Path(), L"t", L"K2"); }), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"K1"); }), ERROR_SHARING_VIOLATION);
    FileFaults::Disarm();
    holder.reset();
    EXPECT_EQ(ReadBytes(list), before);
    EXPECT_FALSE(Exists(temp));
}

// A temp.tmp that another program holds, sharing everything, is a refusal
// that names it: the removal writes nothing through it, nothing it holds
// becomes the list, and once it lets go the removal gets through.
TEST_F(ObjectList, TemporaryFileHeldByAnotherIsARefusalAndNeverTheList) {
    const std::string before = Entry("a", "K1") + Entry("b", "DROP");
    WriteBytes(list, before);
    WriteBytes(temp, "theirs");
    UniqueFile holder(::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    ASSERT_TRUE(holder);
    FileFaults::SetRetryBudget(300);
    EXPECT_EQ(IoFailureOf([&] { RemoveEntries(folder.Path(), L"DROP"); }),
              IoFailure(ERROR_SHARING_VIOLATION, ToUtf8(temp)));
    FileFaults::Disarm();
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(holder.get(), "mine", 4, &written, nullptr));
    holder.reset();
    EXPECT_EQ(ReadBytes(list), before);
    EXPECT_EQ(ReadBytes(temp), "miners");

    RemoveEntries(folder.Path(), L"DROP");
    EXPECT_EQ(ReadBytes(list), Entry("a", "K1"));
    EXPECT_FALSE(Exists(temp));
}

// A reader that keeps the list open (sharing reading and writing, not
// deletion) makes the replacement fail: the list must come out whole, and the
// error is the refusal the replacement met.
TEST_F(ObjectList, RemovalThatCannotReplaceTheListLeavesItWhole) {
    const std::string before = Entry("a", "K1") + Entry("b", "K2");
    WriteBytes(list, before);
    UniqueFile reader(::CreateFileW(list.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    FileFaults::SetRetryBudget(300);
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"K1"); }), static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    FileFaults::Disarm();
    reader.reset();
    EXPECT_EQ(ReadBytes(list), before);
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
}

// Makes each file step of an operation go wrong in turn, until the operation
// gets through without reaching the armed step, and holds each failure to its
// exact outcome: the step's own code and the list exactly as before, but for
// the few steps the operation copes with (Coping). No file of the
// operation's own is left behind, but where Coping says so.
class FileStepFailures : public ObjectList {
protected:
    using Kind = FileFaults::Kind;
    static constexpr Kind kKinds[] = {Kind::Fail, Kind::Short, Kind::FailLasting};
    static constexpr unsigned long kArmed = ERROR_DISK_FULL;
    // What the removal said it left as it was.
    std::vector<LeftAlone> leftAlone;

    // What a failure gives: the error's code, and whether the list is the
    // changed one; a second name may stay only where the change failed after
    // it was made, or where onList says it may and it is the list itself, or
    // where the change says it left its own name (saysName).
    struct Outcome {
        unsigned long code;
        bool changed;
        const char* why;
        bool onList = false;
        bool saysName = false;
    };

    // The steps an operation copes with, and why; any other step fails with
    // its own code and changes nothing (a short write counts as one of 101).
    static Outcome Coping(bool add, Kind kind, const FileFaults::Step& step, bool reported) {
        const std::string& after = step.after;
        if (kind == Kind::Short && step.call == "read")
            return {0, true, "a short read is read on"};
        if (kind == Kind::Short && (step.call == "write" || step.call == "append"))
            return {IoError::kShortWrite, false, "a short write fails as one, and its bytes are cut off again"};
        if (add && reported)
            return {kArmed, true, "the close comes after the outcome was reported; its error is still raised"};
        if (add && kind == Kind::FailLasting &&
            (after == Steps::kReadBack.name || after == Steps::kReadAgain.name ||
             (after == Steps::kAddWrites.name && step.call == "close")))
            return {kArmed, true, "the entries landed, and a lasting failure also fails taking them back"};
        if (!add && step.call == "link" && kind != Kind::FailLasting)
            return {0, true, "a second name is a help: the removal goes on without one"};
        if (!add && step.call == "move" && kind == Kind::FailLasting)
            return {kArmed, false,
                    "deleting the second name fails as the move did; the name is the list's own, which the next "
                    "operation deletes",
                    true};
        if (!add && after == Steps::kPutBack.name)
            return {kArmed, true, "the list was replaced; the second name stays for the next operation"};
        if (!add && after == Steps::kDropSecondName.name)
            return {0, true,
                    "the list was replaced and the entries put back: a second name that cannot go is emptied past its "
                    "end, or where that fails too is said, and the next operation deletes it",
                    false, true};
        return {kArmed, false, "any other step"};
    }

    // Steps counted from a point of the operation rather than its start:
    // there act runs first (another process changing the list), which leaves
    // the list `unchanged` for a failure to keep.
    struct From {
        FaultPoint point;
        std::function<void()> act;
        std::string unchanged;
    };

    // operation(reported) runs it and sets reported when it reported an
    // outcome, also where it then fails; changed is
    // the list the operation makes; without before, the list does not exist
    // when the operation starts.
    template <class Operation>
    void FailEachStep(bool add, Kind kind, const std::optional<std::string>& before, const std::string& changed,
                      Operation operation, const std::optional<From>& from = std::nullopt) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE("failing step " + std::to_string(step) + " of kind " + std::to_string(static_cast<int>(kind)) +
                         (from ? std::string(" from \"") + from->point.name + "\"" : std::string()));
            if (before)
                WriteBytes(list, *before);
            else
                ::DeleteFileW(list.c_str());
            if (from)
                FileFaults::At(from->point, [&] {
                    from->act();
                    FileFaults::Arm(step, kind, kArmed);
                });
            else
                FileFaults::Arm(step, kind, kArmed);
            bool reported = false;
            leftAlone.clear();
            const unsigned long code = IoCodeOf([&] { operation(reported); });
            const bool fired = FileFaults::Fired();
            const FileFaults::Step failed = FileFaults::FailedStep();
            FileFaults::Disarm();
            if (!fired) {
                EXPECT_EQ(code, 0u);
                EXPECT_TRUE(SameBytes(ReadBytes(list), changed));
                ASSERT_GT(step, 3) << "the operation took fewer steps than it should";
                return;
            }
            SCOPED_TRACE("the failed step: " + failed.call + " of " + ToUtf8(failed.path) + " after \"" +
                         failed.after + "\"");
            const Outcome expected = Coping(add, kind, failed, reported);
            SCOPED_TRACE(expected.why);
            EXPECT_EQ(code, expected.code);
            if (expected.changed)
                EXPECT_TRUE(SameBytes(ReadBytes(list), changed)) << "the list is not the changed one";
            else if (from)
                EXPECT_TRUE(SameBytes(ReadBytes(list), from->unchanged)) << "the list is not as the server left it";
            else if (before)
                EXPECT_TRUE(SameBytes(ReadBytes(list), *before)) << "the list is not as it was";
            else
                EXPECT_FALSE(Exists(list));
            EXPECT_FALSE(Exists(temp));
            if (const std::vector<std::wstring> names = SecondNames(); !names.empty()) {
                EXPECT_TRUE(!add && (code || expected.saysName) && (expected.changed || expected.onList))
                    << "a second name left behind";
                // A name left by a removal that went through holds nothing
                // past its end, or is said.
                if (!code && Said(leftAlone) != SaidFiles{{names.at(0), Why::CannotGo}}) {
                    const std::wstring& name = names.at(0);
                    EXPECT_EQ(std::to_wstring(ReadBytes(folder / name).size()), name.substr(name.rfind(L'-') + 1))
                        << "a name left unsaid and not emptied past its end";
                }
                if (!expected.changed) {
                    for (const std::wstring& name : names)
                        EXPECT_TRUE(SameFile(folder / name, list)) << "a second name on another file than the list";
                }
                // The next operation clears it, and the list stays as it is.
                Add(folder.Path(), L"a", L"X");
                EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
            }
            ASSERT_LT(step, 80);
        }
    }
};

TEST_F(FileStepFailures, FailedRemovalLeavesTheListUnchangedAndNoOtherFile) {
    std::string before;
    for (int i = 0; i < 2 * static_cast<int>(kEntriesPerBlock) + 10; ++i)
        before += Entry("t", i % 3 ? Numbered("K", i) : std::string("DROP"));
    std::string after;
    for (std::size_t at = 0; at < before.size(); at += kEntrySize)
        if (Keys(before.substr(at, kEntrySize))[0] != "DROP") after += before.substr(at, kEntrySize);
    for (auto kind : kKinds)
        FailEachStep(false, kind, before, after, [&](bool&) {
            leftAlone = RemoveEntries(ListFiles::InFolder(folder.Path()), {L"DROP"}).leftAlone;
        });
}

// A failed add leaves the list as it was, fragment included, also when what
// it does to set the list back fails in turn.
TEST_F(FileStepFailures, FailedAddLeavesTheListAsItWas) {
    std::string before;
    for (int i = 0; i < static_cast<int>(kEntriesPerBlock) + 10; ++i) before += Entry("t", Numbered("K", i));
    for (const std::string& end : {std::string(), std::string("frag")}) {
        SCOPED_TRACE(end.empty() ? "a whole list" : "a list with a dead fragment");
        for (auto kind : kKinds) {
            FailEachStep(true, kind, before + end, before + Entry("new", "NEW"),
                         [&](bool& reported) { Add(folder.Path(), L"new", L"NEW", &reported); });
        }
    }
}

TEST_F(FileStepFailures, FailedFirstAddLeavesNoList) {
    for (auto kind : kKinds) {
        FailEachStep(true, kind, std::nullopt, Entry("new", "NEW"),
                     [&](bool& reported) { Add(folder.Path(), L"new", L"NEW", &reported); });
    }
}

// Instances run side by side: the list must end up with every change.
TEST_F(ObjectList, ConcurrentInstancesLoseNoChanges) {
    const std::wstring dir = L"\"" + folder.Path() + L"\"";
    for (int round = 0; round < 3; ++round) {
        std::string start;
        std::vector<std::wstring> children;
        std::set<std::string> expected;
        for (int i = 0; i < 4; ++i) {
            start += Entry("old", Numbered("OLD", i));
            children.push_back(L"--child remove " + dir + L" OLD" + std::to_wstring(i));
            children.push_back(L"--child add " + dir + L" t NEW" + std::to_wstring(i));
            expected.insert(Numbered("NEW", i));
        }
        WriteBytes(list, start);
        for (unsigned long code : test::RunChildrenTogether(children)) EXPECT_EQ(code, 0u);
        const std::vector<std::string> keys = Keys(ReadBytes(list));
        EXPECT_EQ(keys.size(), expected.size());
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected) << "round " << round;
        EXPECT_EQ(ReadBytes(list).size() % kEntrySize, 0u);
    }
}

TEST_F(ObjectList, ConcurrentAddsOfDifferentKeysAddThemAll) {
    std::vector<std::wstring> children;
    for (int i = 0; i < 8; ++i) children.push_back(L"--child add \"" + folder.Path() + L"\" t KEY" + std::to_wstring(i));
    for (unsigned long code : test::RunChildrenTogether(children)) EXPECT_EQ(code, 0u);
    EXPECT_EQ(SortedEntries(ReadBytes(list)), SortedEntries(NumberedEntries("t", "KEY", 8)));
}

// The test keeps the lock's mutex alive across the death, so the next run
// meets it abandoned rather than gone.
UniqueKernelHandle KeepLockAlive(const std::wstring& path) {
    return UniqueKernelHandle(::CreateMutexW(nullptr, FALSE, ListLock::NameFor(path).c_str()));
}

TEST_F(ObjectList, LockAbandonedByADeadInstanceIsTakenOver) {
    const UniqueKernelHandle kept = KeepLockAlive(list);
    ASSERT_TRUE(kept);
    for (unsigned long code : test::RunChildrenTogether({L"--child abandon-lock \"" + list + L"\""}))
        EXPECT_EQ(code, 0u);
    EXPECT_EQ(Add(folder.Path(), L"t", L"K"), AddOutcome::Added);
}

void WaitUntilLocked(const std::wstring& path) {
    for (int i = 0; i < 5000; ++i) {
        try {
            ListLock probe(path, 0);
        } catch (const IoError&) {
            return;
        }
        ::Sleep(1);
    }
    FAIL() << "the lock was never taken";
}

// The server that owns the list uses it while an operation runs. It acts at
// a chosen file step of the operation: a scan reads a list of more than one
// block in several reads.
class BesideAServer : public FileStepFailures {
protected:
    static std::string Entries(int count, const char* drop = nullptr) {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes += Entry("t", drop && i % 3 == 0 ? std::string(drop) : Numbered("K", i));
        return bytes;
    }
    static std::string Without(const std::string& list, const std::string& key) {
        std::string kept;
        for (std::size_t at = 0; at < list.size(); at += kEntrySize)
            if (Keys(list.substr(at, kEntrySize))[0] != key) kept += list.substr(at, kEntrySize);
        return kept;
    }
    const std::string served = Entry("server", "SRV");
};

using ServerAct = void (test::ListServer::*)();
// The server acts when the operation reaches point for the nth time.
struct ServerStep {
    FaultPoint point;
    ServerAct act;
    int nth = 1;
};

TEST_F(BesideAServer, AddScansWhatTheServerWritesAndWritesAfterIt) {
    const std::string big = Entries(static_cast<int>(kEntriesPerBlock) + 10);
    const std::string small = Entries(2);
    const std::string firstTen = big.substr(0, 10 * kEntrySize);
    using S = test::ListServer;
    const struct {
        const char* what;
        const std::string& before;
        std::vector<ServerStep> steps;
        const wchar_t* key;
        AddOutcome outcome;
        std::string after;
    } cases[] = {
        {"during the scan, its key", big, {{Steps::kAddReads, &S::Append}}, L"SRV", AddOutcome::AlreadyPresent,
         big + served},
        {"during the scan, another key", big, {{Steps::kAddReads, &S::Append}}, L"NEW", AddOutcome::Added,
         big + served + Entry("new", "NEW")},
        {"cut short during the scan", big, {{Steps::kAddReads, &S::CutToTenEntries}}, L"NEW",
         AddOutcome::Added, firstTen + Entry("new", "NEW")},
        {"cut short during the scan, then its key appended", big,
         {{Steps::kAddReads, &S::CutToTenEntries}, {Steps::kAddLooks, &S::Append}}, L"SRV",
         AddOutcome::AlreadyPresent, firstTen + served},
        {"at the last look, its key", small, {{Steps::kAddLooks, &S::Append}}, L"SRV", AddOutcome::AlreadyPresent,
         small + served},
        {"at the last look, another key", small, {{Steps::kAddLooks, &S::Append}}, L"NEW", AddOutcome::Added,
         small + served + Entry("new", "NEW")},
        {"a fragment at the last look that stays one", small, {{Steps::kAddLooks, &S::AppendFragment}}, L"NEW",
         AddOutcome::Added, small + Entry("new", "NEW")},
        {"an entry written in two pieces, another key", small,
         {{Steps::kAddLooks, &S::AppendFirstPiece}, {Steps::kFragmentWait, &S::AppendSecondPiece, 5}}, L"NEW",
         AddOutcome::Added, small + served + Entry("new", "NEW")},
        {"an entry written in two pieces, its key", small,
         {{Steps::kAddLooks, &S::AppendFirstPiece}, {Steps::kFragmentWait, &S::AppendSecondPiece, 5}}, L"SRV",
         AddOutcome::AlreadyPresent, small + served},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, c.before);
        test::ListServer server(list, "SRV");
        for (const ServerStep& step : c.steps)
            FileFaults::At(step.point, [&server, act = step.act] { (server.*act)(); }, step.nth);
        EXPECT_EQ(Add(folder.Path(), L"new", c.key), c.outcome);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_EQ(ReadBytes(list), c.after);
    }
}

TEST_F(BesideAServer, RemovalKeepsWhatTheServerDoes) {
    const std::string big = Entries(static_cast<int>(kEntriesPerBlock) + 10, "DROP");
    const std::string small = Entries(5, "DROP");
    auto withoutSecond = [](const std::string& bytes) { return bytes.substr(0, kEntrySize) + bytes.substr(2 * kEntrySize); };
    using S = test::ListServer;
    const struct {
        const char* what;
        const std::string& before;
        std::vector<ServerStep> steps;
        std::string after;
    } cases[] = {
        {"appended during the copy", big, {{Steps::kRemovalCopies, &S::Append}}, Without(big, "DROP") + served},
        {"appended after the flush", small, {{Steps::kRemovalChecksTheCopy, &S::Append}}, Without(small, "DROP") + served},
        {"appended just before the move", small, {{Steps::kMove, &S::Append}}, Without(small, "DROP") + served},
        {"appended while it holds the list and refuses the move", small, {{Steps::kMove, &S::AppendAndHold}},
         Without(small, "DROP") + served},
        {"cut short during the copy", big, {{Steps::kRemovalCopies, &S::CutToTenEntries}},
         Without(big.substr(0, 10 * kEntrySize), "DROP")},
        {"an entry deleted in place during the copy", big, {{Steps::kRemovalCopies, &S::DeleteSecondEntry}},
         Without(withoutSecond(big), "DROP")},
        // The list ends where the copy did: only the entries tell.
        {"an entry deleted in place and one appended during the flush", big,
         {{Steps::kRemovalChecksTheCopy, &S::DeleteSecondEntry}, {Steps::kRemovalChecksTheCopy, &S::Append}},
         Without(withoutSecond(big), "DROP") + served},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, c.before);
        test::ListServer server(list, "SRV");
        for (const ServerStep& step : c.steps)
            FileFaults::At(step.point, [&server, act = step.act] { (server.*act)(); }, step.nth);
        RemoveEntries(folder.Path(), L"DROP");
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_EQ(ReadBytes(list), c.after);
        EXPECT_FALSE(Exists(temp));
        EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    }
}

// An entry the server writes in two pieces at the removal's last look is
// waited for, so that it is not split between the old list and the new one.
TEST_F(BesideAServer, RemovalWaitsForAnEntryWrittenInPieces) {
    const std::string small = Entries(5, "DROP");
    WriteBytes(list, small);
    test::ListServer server(list, "SRV");
    FileFaults::At(Steps::kRemovalChecksTheCopy, [&] { server.AppendFirstPiece(); });
    FileFaults::At(Steps::kFragmentWait, [&] { server.AppendSecondPiece(); }, 5);
    RemoveEntries(folder.Path(), L"DROP");
    EXPECT_TRUE(FileFaults::Fired());
    EXPECT_EQ(ReadBytes(list), Without(small, "DROP") + served);
}

// Whatever fails after the move, the entry the server appended just before
// it is in the list or, where putting it back failed, under the second name,
// which the error names; the next operation puts it back before its own
// change, and only then clears the name.
TEST_F(BesideAServer, FailureAfterTheMoveLosesNothingTheServerAppended) {
    const std::string small = Entries(5, "DROP");
    const std::string removed = Without(small, "DROP");
    for (auto kind : {FileFaults::Kind::Fail, FileFaults::Kind::FailLasting}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE("failing step " + std::to_string(step) + " after the move, kind " +
                         std::to_string(static_cast<int>(kind)));
            WriteBytes(list, small);
            test::ListServer server(list, "SRV");
            FileFaults::At(Steps::kMove, [&] { server.Append(); });
            FileFaults::At(Steps::kPutBack, [&] { FileFaults::Arm(step, kind, ERROR_DISK_FULL); });
            std::wstring message;
            try {
                RemoveEntries(folder.Path(), L"DROP");
            } catch (const IoError& e) {
                message = e.Message();
            }
            const bool reached = FileFaults::Fired();
            FileFaults::Disarm();
            EXPECT_FALSE(Exists(temp));
            if (!reached) {
                EXPECT_EQ(message, L"");
                EXPECT_EQ(ReadBytes(list), removed + served);
                EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
                ASSERT_GT(step, 3) << "putting the server's entry back took fewer steps than it should";
                break;
            }
            if (ReadBytes(list) != removed + served) {
                EXPECT_EQ(ReadBytes(list), removed);
                const std::vector<std::wstring> names = SecondNames();
                ASSERT_EQ(names.size(), 1u) << "the server's entry is lost";
                EXPECT_EQ(ReadBytes(folder / names[0]), small + served);
                EXPECT_NE(message.find(names[0]), std::wstring::npos) << ToUtf8(message);
            }
            EXPECT_EQ(Add(folder.Path(), L"new", L"NEW"), AddOutcome::Added);
            EXPECT_TRUE(SameBytes(ReadBytes(list), removed + served + Entry("new", "NEW")));
            EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
            ASSERT_LT(step, 30);
        }
    }
}

// A reader that comes between the check and the move makes the move fail
// after the second name was made: the removal waits for it to let go of
// the name, and where it holds on longer than that, the name it leaves is
// the list's own, which the next run clears without adding anything.
TEST_F(BesideAServer, RemovalRefusedAfterTheSecondNameLeavesOnlyTheList) {
    const std::string small = Entries(5, "DROP");
    WriteBytes(list, small);
    {
        test::ListServer server(list, "SRV");
        // The moves and the wait for the name give up after 400 ms, while
        // the server holds the list for 600.
        FileFaults::SetRetryBudget(400);
        FileFaults::At(Steps::kMove, [&] { server.AppendAndHoldLonger(); });
        const unsigned long code = IoCodeOf([&] { RemoveEntries(folder.Path(), L"DROP"); });
        EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
        FileFaults::Disarm();
    }
    EXPECT_EQ(ReadBytes(list), small + served);
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{}) << "the name outlived the server's hold";
    // A name on the list itself, as a removal killed before its move leaves
    // one, met while the server holds the list: it goes once nothing holds
    // the list, and is never cut, which would cut the list.
    const std::wstring name = SecondName::Spelled(list, 1, FileIndexOf(list) + 1, kEntrySize);
    ASSERT_TRUE(::CreateHardLinkW(name.c_str(), list.c_str(), nullptr));
    test::ListServer server(list, "SRV");
    FileFaults::At(Steps::kCarryOver, [&] { server.AppendAndHold(); });
    const RemovalOutcome outcome = RemoveEntries(ListFiles::InFolder(folder.Path()), {L"DROP"});
    EXPECT_TRUE(FileFaults::Fired());
    EXPECT_EQ(ReadBytes(list), Without(small, "DROP") + served + served);
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    EXPECT_TRUE(outcome.leftAlone.empty());
}

// A reader (an indexer, say) that holds the second name without sharing its
// deletion keeps it from going: it is emptied past its end instead, so that
// the server's entry put back from it never goes back again, not even once a
// later removal took it out of the list.
TEST_F(BesideAServer, SecondNameThatCannotGoIsEmptiedPastItsEnd) {
    const std::string small = Entries(5, "DROP");
    const std::string removed = Without(small, "DROP");
    WriteBytes(list, small);
    UniqueFile reader;
    std::wstring name;
    {
        test::ListServer server(list, "SRV");
        FileFaults::At(Steps::kMove, [&] { server.Append(); });
        FileFaults::At(Steps::kDropSecondName, [&] {
            const std::vector<std::wstring> names = SecondNames();
            ASSERT_EQ(names.size(), 1u);
            name = folder / names[0];
            reader.reset(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        });
        // The wait for the reader to let go gives up sooner than the program's.
        FileFaults::SetRetryBudget(200);
        EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"DROP"); }), 0u);
        EXPECT_TRUE(FileFaults::Fired());
    }
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadBytes(list), removed + served);
    EXPECT_TRUE(SameBytes(ReadBytes(name), small)) << "the name holds more than its end";
    // The server's entry goes while the reader still holds the name.
    RemovalOutcome outcome;
    EXPECT_EQ(IoCodeOf([&] { outcome = RemoveEntries(ListFiles::InFolder(folder.Path()), {L"SRV"}); }), 0u);
    EXPECT_TRUE(outcome.leftAlone.empty());
    FileFaults::Disarm();
    reader.reset();
    // The name stood behind a list that another has replaced since: no run
    // can tell it from a file of that shape that anyone left, so it stays
    // as it is, and is said.
    const std::vector<LeftAlone> left =
        AddEntries(ListFiles::InFolder(folder.Path()), {{L"new", L"NEW"}}, [](std::size_t, AddOutcome) {});
    EXPECT_TRUE(SameBytes(ReadBytes(list), removed + Entry("new", "NEW")));
    EXPECT_EQ(Said(left), (SaidFiles{{SecondNames().at(0), Why::NotMadeForTheList}}));
    EXPECT_TRUE(SameBytes(ReadBytes(name), small));
}

// A name of the program's own that a reader holds so that it can be neither
// deleted nor cut: each change puts back what the list lacks of it, no entry
// twice, says so and goes on at once; the first change after the reader let
// go deletes it.
TEST_F(BesideAServer, SecondNameThatCanBeNeitherDeletedNorCutIsSaidAtEachChange) {
    const std::string old = Entries(3);
    WriteBytes(list, old);
    const std::wstring name = SecondName::Spelled(list, 1, FileIndexOf(list), old.size());
    WriteBytes(name, old + served);
    UniqueFile reader(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    const SaidFiles own = {{SecondNames().at(0), Why::CannotGo}};
    const auto add = [&](const wchar_t* key) {
        return AddEntries(ListFiles::InFolder(folder.Path()), {{L"t", key}}, [](std::size_t, AddOutcome) {});
    };
    EXPECT_EQ(Said(add(L"A")), own);
    EXPECT_EQ(Said(add(L"B")), own);
    EXPECT_TRUE(SameBytes(ReadBytes(list), old + served + Entry("t", "A") + Entry("t", "B")));
    reader.reset();
    EXPECT_TRUE(add(L"C").empty());
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    EXPECT_TRUE(SameBytes(ReadBytes(list), old + served + Entry("t", "A") + Entry("t", "B") + Entry("t", "C")));
}

// The second name is one of the program's own: where the first is taken (a
// folder of that name here) the next is used, and the entry the server
// appends before the move still comes through; where none can be made the
// removal goes on without one and says so.
TEST_F(BesideAServer, RemovalUsesAnotherOfItsNamesWhereOneIsTaken) {
    const std::string small = Entries(5, "DROP");
    const std::string removed = Without(small, "DROP");
    for (int taken : {1, 9}) {
        SCOPED_TRACE(std::to_string(taken) + " of its names taken");
        WriteBytes(list, small);
        // Named after the copy, which the names stand behind, once it is made.
        std::vector<std::wstring> folders;
        FileFaults::At(Steps::kRemovalChecksTheCopy, [&] {
            for (int k = 1; k <= taken; ++k) {
                folders.push_back(SecondName::Spelled(list, k, FileIndexOf(temp), small.size()));
                EXPECT_TRUE(::CreateDirectoryW(folders.back().c_str(), nullptr));
            }
        });
        test::ListServer server(list, "SRV");
        FileFaults::At(Steps::kMove, [&] { server.Append(); });
        const RemovalOutcome outcome = RemoveEntries(ListFiles::InFolder(folder.Path()), {L"DROP"});
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_EQ(folders.size(), static_cast<std::size_t>(taken));
        EXPECT_EQ(outcome.secondName, taken < 9);
        // Without a second name the server's last entry went with the old list.
        EXPECT_EQ(ReadBytes(list), taken < 9 ? removed + served : removed);
        for (const std::wstring& f : folders) EXPECT_TRUE(::RemoveDirectoryW(f.c_str())) << "a folder was touched";
        EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    }
}

// A server that deletes an entry in place moves the copied entries: the copy
// is made again, five copies at most; the fifth move gives up with the list
// in use and changes nothing but what the server did.
TEST_F(BesideAServer, RemovalCopiesAtMostFiveTimes) {
    const std::string small = Entries(20, "DROP");
    for (int moves : {4, 5}) {
        SCOPED_TRACE(std::to_string(moves) + " moves");
        WriteBytes(list, small);
        test::ListServer server(list, "SRV");
        for (int nth = 1; nth <= moves; ++nth)
            FileFaults::At(Steps::kRemovalChecksTheCopy, [&] { server.DeleteSecondEntry(); }, nth);
        const unsigned long code = IoCodeOf([&] { RemoveEntries(folder.Path(), L"DROP"); });
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        std::string left = small;
        for (int i = 0; i < moves; ++i) left.erase(kEntrySize, kEntrySize);
        EXPECT_EQ(code, moves < 5 ? 0u : static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(SameBytes(ReadBytes(list), moves < 5 ? Without(left, "DROP") : left));
        EXPECT_FALSE(Exists(temp));
        EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    }
}

// A server that deletes an entry in place while the removal checks its copy
// makes the removal cut the copy back and make it again; each step from
// there fails in turn, and the list is then as the server left it, or the
// removal's, with no stale entry of the first copy and each dropped entry
// counted once.
TEST_F(BesideAServer, FailureWhileTheCopyIsMadeAgainLeavesTheListAsTheServerLeftIt) {
    const std::string small = Entries(20, "DROP");
    const std::string shifted = small.substr(0, kEntrySize) + small.substr(2 * kEntrySize);
    const std::size_t drops = (small.size() - Without(small, "DROP").size()) / kEntrySize;
    test::ListServer server(list, "SRV");
    const From shift{Steps::kRemovalChecksTheCopy, [&] { server.DeleteSecondEntry(); }, shifted};
    for (auto kind : kKinds) {
        FailEachStep(
            false, kind, small, Without(shifted, "DROP"),
            [&](bool&) {
                EXPECT_EQ(RemoveEntries(ListFiles::InFolder(folder.Path()), {L"DROP"}).dropped,
                          std::vector<std::size_t>{drops});
            },
            shift);
    }
}

// A server that holds its list while it writes an entry in two calls, the
// second long after the first: the add waits for the entry, and its own goes
// after it.
TEST_F(BesideAServer, AddWaitsForAnEntryItsServerWritesInPiecesApart) {
    const std::string small = Entries(2);
    for (unsigned long gapMs : {150ul, 1000ul}) {
        SCOPED_TRACE(std::to_string(gapMs) + " ms between the pieces");
        WriteBytes(list, small);
        test::ListServer server(list, "SRV", gapMs);
        FileFaults::At(Steps::kAddLooks, [&] { server.AppendPiecesApart(); });
        EXPECT_EQ(Add(folder.Path(), L"new", L"NEW"), AddOutcome::Added);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_TRUE(SameBytes(ReadBytes(list), small + served + Entry("new", "NEW")));
    }
}

// A writer of pieces without end (a byte every 150 ms, holding the list:
// 15 s of bytes that never make an entry, which would end the wait) holds an
// add up for the 4 s in all that the list-file guide promises, not for as
// long as it writes; the add's entry then goes over the fragment as it is.
TEST_F(BesideAServer, AddWaitsForAFragmentThatKeepsGrowingAtMostFourSecondsInAll) {
    constexpr ULONGLONG kInAllMs = 4000;
    const std::string small = Entries(2);
    WriteBytes(list, small);
    ULONGLONG took = 0;
    {
        test::ListServer server(list, "SRV", 150);
        server.AppendBytesWithoutEnd();
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(Add(folder.Path(), L"new", L"NEW"), AddOutcome::Added);
        took = ::GetTickCount64() - start;
    }
    // Slack for a busy machine.
    EXPECT_LT(took, 2 * kInAllMs) << "the add waited " << took << " ms for a fragment that kept growing";
    EXPECT_GE(took, kInAllMs / 2) << "a growing fragment was not waited for";
    // The writer's bytes that came after the add's entry follow it.
    const std::string after = ReadBytes(list);
    ASSERT_TRUE(SameBytes(after.substr(0, small.size() + kEntrySize), small + Entry("new", "NEW")));
    EXPECT_EQ(after.find_first_not_of('\x7F', small.size() + kEntrySize), std::string::npos);
}

// Two appenders meet: the server's entry lands between the add's last look
// and its write, or over the add's entry after it; or the server's first
// piece lands there and its second after the add's entry. Each entry ends
// whole, once, and the add is there when it says so.
TEST_F(BesideAServer, AddAndServerAppendingAtOnceBothEndWhole) {
    const std::string small = Entries(2);
    using S = test::ListServer;
    const struct {
        const char* what;
        ServerStep step;
        std::string after;
    } cases[] = {
        {"the server appends just before the add writes", {Steps::kAddWrites, &S::Append},
         small + served + Entry("new", "NEW")},
        {"the server writes over the add's entry", {Steps::kReadBack, &S::OverwriteLastEntry},
         small + served + Entry("new", "NEW")},
        {"the server's first piece comes just before the add writes", {Steps::kAddWrites, &S::AppendPiecesApart},
         small + served + Entry("new", "NEW")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, small);
        test::ListServer server(list, "SRV", 50);
        FileFaults::At(c.step.point, [&server, act = c.step.act] { (server.*act)(); });
        EXPECT_EQ(Add(folder.Path(), L"new", L"NEW"), AddOutcome::Added);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_TRUE(SameBytes(ReadBytes(list), c.after));
    }
}

// A server's first piece lands between the add's last look and its append,
// so the add's entries land off the grid; the rest of the server's entry
// comes after them (a server appending), over their start (a server writing
// at its own position), or never. Whatever came, every entry ends whole on
// the grid, once: none of the server's is shifted, nothing of the add's
// stays outside its one entry, and the add is there when it says so.
TEST_F(BesideAServer, AddLandingAfterAServersFirstPieceLeavesEveryEntryWholeOnTheGrid) {
    const std::string small = Entries(2);
    const std::string added = Entry("new", "NEW");
    using S = test::ListServer;
    const FaultPoint writes = Steps::kAddWrites, mend = Steps::kMend;
    const struct {
        const char* what;
        std::vector<ServerStep> steps;
        const wchar_t* key;
        std::string after;
        unsigned long gapMs = 0;
    } cases[] = {
        {"the rest appended after the add's entry", {{writes, &S::AppendFirstPiece}, {mend, &S::AppendSecondPiece}},
         L"NEW", small + served + added},
        {"the rest appended, then two more entries",
         {{writes, &S::AppendFirstPiece}, {mend, &S::AppendSecondPiece}, {mend, &S::Append}, {mend, &S::Append}},
         L"NEW", small + served + added + served + served},
        {"the rest written at its own position", {{writes, &S::AppendFirstPiece}, {mend, &S::WriteSecondPieceInPlace}},
         L"NEW", small + served + added},
        {"the rest at its own position on a later look",
         {{writes, &S::AppendFirstPiece}, {mend, &S::WriteSecondPieceInPlace, 4}}, L"NEW", small + served + added},
        {"the rest at its own position, then two more entries",
         {{writes, &S::AppendFirstPiece}, {mend, &S::WriteSecondPieceInPlace}, {mend, &S::Append}, {mend, &S::Append}},
         L"NEW", small + served + served + served + added},
        {"the rest at its own position, then the next entry's first piece, which stays alone",
         {{writes, &S::AppendFirstPiece}, {mend, &S::WriteSecondPieceInPlace}, {mend, &S::AppendFirstPiece}},
         L"NEW", small + served + added},
        {"the rest at its own position, the entry of the add's key",
         {{writes, &S::AppendFirstPiece}, {mend, &S::WriteSecondPieceInPlace}}, L"SRV", small + served},
        {"pieces 150 ms apart, the rest at its own position, the list held between",
         {{writes, &S::WritePiecesApartInPlace}}, L"NEW", small + served + added, 150},
        {"pieces 150 ms apart, the rest appended, the list held between", {{writes, &S::AppendPiecesApart}}, L"NEW",
         small + served + added, 150},
        {"a first piece that stays alone", {{writes, &S::AppendFirstPiece}}, L"NEW", small + added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, small);
        test::ListServer server(list, "SRV", c.gapMs);
        for (const ServerStep& step : c.steps)
            FileFaults::At(step.point, [&server, act = step.act] { (server.*act)(); }, step.nth);
        const AddOutcome outcome = Add(folder.Path(), L"new", c.key);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_EQ(outcome, c.after.find(added) == std::string::npos ? AddOutcome::AlreadyPresent : AddOutcome::Added);
        EXPECT_TRUE(SameBytes(ReadBytes(list), c.after));
    }
}

// A server found the list's end before the add appended there and writes its
// first piece at that end after the add's entry landed: over the entry's
// start, after the add read it back once. Its rest comes after the entry
// (a server appending), over the entry's rest (a server writing at its own
// position), or never. Every entry ends whole on the grid, once, and the
// add is there when it says so.
TEST_F(BesideAServer, ServerPieceOverTheAddsStartLeavesEveryEntryWholeOnTheGrid) {
    const std::string small = Entries(2);
    const std::string added = Entry("new", "NEW");
    using S = test::ListServer;
    const FaultPoint writes = Steps::kAddWrites, readBack = Steps::kReadBack, again = Steps::kReadAgain;
    const struct {
        const char* what;
        std::vector<ServerStep> steps;
        std::string after;
    } cases[] = {
        {"the rest appended after the add's entry",
         {{writes, &S::FindEnd}, {readBack, &S::WriteFirstPieceAtFoundEnd}, {again, &S::AppendSecondPiece, 3}},
         small + served + added},
        {"the rest appended, then two more entries",
         {{writes, &S::FindEnd},
          {readBack, &S::WriteFirstPieceAtFoundEnd},
          {again, &S::AppendSecondPiece, 3},
          {again, &S::Append, 3},
          {again, &S::Append, 3}},
         small + served + served + served + added},
        {"the rest at its own position",
         {{writes, &S::FindEnd}, {readBack, &S::WriteFirstPieceAtFoundEnd}, {again, &S::WriteSecondPieceInPlace, 3}},
         small + served + added},
        {"a first piece that stays alone", {{writes, &S::FindEnd}, {readBack, &S::WriteFirstPieceAtFoundEnd}},
         small + added},
        {"the piece over the entry after it was read back again",
         {{writes, &S::FindEnd}, {again, &S::WriteFirstPieceAtFoundEnd, 2}, {again, &S::AppendSecondPiece, 4}},
         small + served + added},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, small);
        test::ListServer server(list, "SRV");
        for (const ServerStep& step : c.steps)
            FileFaults::At(step.point, [&server, act = step.act] { (server.*act)(); }, step.nth);
        EXPECT_EQ(Add(folder.Path(), L"new", L"NEW"), AddOutcome::Added);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_TRUE(SameBytes(ReadBytes(list), c.after));
    }
}

// Entries of a batch that land off the grid are mended as one: the rest of
// the server's entry over their start, more of its entries after them.
TEST_F(BesideAServer, BatchAddLandingAfterAServersFirstPieceEndsWholeOnTheGrid) {
    const std::string small = Entries(2);
    WriteBytes(list, small);
    test::ListServer server(list, "SRV");
    FileFaults::At(Steps::kAddWrites, [&] { server.AppendFirstPiece(); });
    FileFaults::At(Steps::kMend, [&] { server.WriteSecondPieceInPlace(); });
    FileFaults::At(Steps::kMend, [&] { server.Append(); });
    std::vector<AddOutcome> outcomes;
    AddEntries(ListFiles::InFolder(folder.Path()), {{L"a", L"A"}, {L"b", L"B"}, {L"c", L"C"}},
               [&](std::size_t, AddOutcome outcome) { outcomes.push_back(outcome); });
    EXPECT_TRUE(FileFaults::Fired());
    FileFaults::Disarm();
    EXPECT_EQ(outcomes, std::vector<AddOutcome>(3, AddOutcome::Added));
    EXPECT_TRUE(SameBytes(ReadBytes(list), small + served + served + Entry("a", "A") + Entry("b", "B") +
                                               Entry("c", "C")));
}

// A step that fails while an add is mended leaves the list as it would be
// without the add: its entries cut off where they are whole and last, or
// what is left of them after the server's entry, whose rest came over them.
TEST_F(BesideAServer, AddFailingWhileItIsMendedLeavesTheListAsWithoutIt) {
    const std::string small = Entries(2);
    const std::size_t firstPiece = offsetof(ObjectEntry, keyLength);
    using S = test::ListServer;
    const struct {
        const char* what;
        void (S::*rest)();
        std::string after;
    } cases[] = {
        {"before the rest came", nullptr, small + served.substr(0, firstPiece)},
        {"after the rest came over the add's start", &S::WriteSecondPieceInPlace, small + served},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, small);
        test::ListServer server(list, "SRV");
        FileFaults::At(Steps::kAddWrites, [&] { server.AppendFirstPiece(); });
        FileFaults::At(Steps::kMend, [&server, rest = c.rest] {
            if (rest) (server.*rest)();
            FileFaults::Arm(1, FileFaults::Kind::Fail, ERROR_DISK_FULL);
        });
        EXPECT_EQ(IoCodeOf([&] { Add(folder.Path(), L"new", L"NEW"); }), static_cast<unsigned long>(ERROR_DISK_FULL));
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_TRUE(SameBytes(ReadBytes(list), c.after));
    }
}

// A server that starts an entry before every write of the add and writes its
// rest over the add's start makes the add give up: it fails, and the list is
// as it would be without it, the server's entries whole.
TEST_F(BesideAServer, AddThatCannotBeMendedFailsAndLeavesTheListAsWithoutIt) {
    const std::string small = Entries(2);
    WriteBytes(list, small);
    test::ListServer server(list, "SRV");
    FileFaults::SetRetryBudget(400);
    for (int nth = 1; nth <= 200; ++nth) {
        FileFaults::At(Steps::kAddWrites, [&] { server.AppendFirstPiece(); }, nth);
        FileFaults::At(Steps::kMend, [&] { server.WriteSecondPieceInPlace(); }, nth);
    }
    EXPECT_EQ(IoCodeOf([&] { Add(folder.Path(), L"new", L"NEW"); }), IoError::kSharingViolation);
    FileFaults::Disarm();
    const std::string after = ReadBytes(list);
    ASSERT_GT(after.size(), small.size() + kEntrySize) << "the add gave up after its first attempt";
    std::string expected = small;
    while (expected.size() < after.size()) expected += served;
    EXPECT_TRUE(SameBytes(after, expected));
}

// An add whose read-back fails once the server appended after its entry
// cannot take the entry back without cutting the server's: both stay, and
// the failure is raised.
TEST_F(BesideAServer, FailedReadBackKeepsWhatTheServerAppendedAfterTheEntry) {
    const std::string small = Entries(2);
    for (const std::string& end : {std::string(), std::string("frag")}) {
        SCOPED_TRACE(end.empty() ? "appended at a whole end" : "written over a dead fragment");
        WriteBytes(list, small + end);
        test::ListServer server(list, "SRV");
        FileFaults::At(Steps::kReadBack, [&] {
            server.Append();
            FileFaults::Arm(1, FileFaults::Kind::Fail, ERROR_DISK_FULL);
        });
        EXPECT_EQ(IoCodeOf([&] { Add(folder.Path(), L"new", L"NEW"); }), static_cast<unsigned long>(ERROR_DISK_FULL));
        EXPECT_TRUE(FileFaults::Fired());
        EXPECT_EQ(FileFaults::FailedStep().after, Steps::kReadAgain.name);
        FileFaults::Disarm();
        EXPECT_TRUE(SameBytes(ReadBytes(list), small + Entry("new", "NEW") + served));
    }
}

// A batch add whose last entry another process writes over: the re-look
// finds the first ones listed, and only the one written over goes again.
TEST_F(BesideAServer, BatchAddWrittenOverInPartWritesOnlyWhatIsMissing) {
    const std::string small = Entries(2);
    WriteBytes(list, small);
    test::ListServer server(list, "X");
    FileFaults::At(Steps::kReadBack, [&] { server.OverwriteLastEntry(); });
    std::vector<AddOutcome> outcomes;
    AddEntries(ListFiles::InFolder(folder.Path()), {{L"a", L"A"}, {L"b", L"B"}, {L"c", L"C"}},
               [&](std::size_t, AddOutcome outcome) { outcomes.push_back(outcome); });
    EXPECT_TRUE(FileFaults::Fired());
    FileFaults::Disarm();
    EXPECT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(SameBytes(ReadBytes(list), small + Entry("a", "A") + Entry("b", "B") + Entry("server", "X") +
                                               Entry("c", "C")));
}

// A batch of more entries than a block holds is read back a block at a
// time: the last one, written over, is found missing in the second block,
// and only it goes again.
TEST_F(BesideAServer, BatchAddLargerThanABlockWrittenOverAtItsEndWritesOnlyWhatIsMissing) {
    const std::string small = Entries(2);
    WriteBytes(list, small);
    test::ListServer server(list, "X");
    FileFaults::At(Steps::kReadBack, [&] { server.OverwriteLastEntry(); });
    const int count = static_cast<int>(kEntriesPerBlock) + 10;
    std::vector<NewObject> objects;
    std::string allButLast;
    for (int i = 0; i < count; ++i) {
        objects.push_back({L"b", L"B" + std::to_wstring(i)});
        if (i + 1 < count) allButLast += Entry("b", Numbered("B", i));
    }
    std::vector<AddOutcome> outcomes;
    AddEntries(ListFiles::InFolder(folder.Path()), objects,
               [&](std::size_t, AddOutcome outcome) { outcomes.push_back(outcome); });
    EXPECT_TRUE(FileFaults::Fired());
    FileFaults::Disarm();
    ASSERT_EQ(outcomes.size(), objects.size());
    EXPECT_EQ(outcomes.back(), AddOutcome::Added);
    EXPECT_TRUE(SameBytes(ReadBytes(list), small + allButLast + Entry("server", "X") +
                                               Entry("b", Numbered("B", count - 1))));
}

// Files of other names in the server folder, a second name of the list's
// that is not the program's among them, stay byte for byte as they were,
// and an add leaves a temp.tmp as it was.
TEST_F(ObjectList, OperationsTouchNoFileOfAnotherName) {
    WriteBytes(list, Entry("a", "K1") + Entry("b", "DROP"));
    const std::map<std::wstring, std::string> others = {
        {L"prop.old", Entry("backup", "K1")},
        {L"prop.izs.bak", "an administrator's copy"},
        {L"prop.izs.opcreg-old", "no end: not one of the program's names"},
        {L"notes.txt", "kept"},
    };
    for (const auto& [name, bytes] : others) WriteBytes(folder / name, bytes);
    ASSERT_TRUE(::CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    WriteBytes(folder / L"sub\\inside", "kept too");
    WriteBytes(temp, "someone's temp.tmp");

    EXPECT_EQ(Add(folder.Path(), L"t", L"NEW"), AddOutcome::Added);
    EXPECT_EQ(ReadBytes(temp), "someone's temp.tmp");
    RemoveEntries(folder.Path(), L"DROP");
    EXPECT_EQ(ReadBytes(list), Entry("a", "K1") + Entry("t", "NEW"));
    for (const auto& [name, bytes] : others) EXPECT_EQ(ReadBytes(folder / name), bytes) << ToUtf8(name);
    EXPECT_EQ(ReadBytes(folder / L"sub\\inside"), "kept too");
    // The removal replaced temp.tmp, as it always has, and took it away.
    EXPECT_FALSE(Exists(temp));
    std::vector<std::wstring> expected = {L"notes.txt", L"prop.izs", L"prop.izs.bak", L"prop.izs.opcreg-old",
                                          L"prop.old", L"sub"};
    EXPECT_EQ(folder.Names(), expected);
}

// A removal killed after its move on a list past 4 GB leaves a second name
// whose copy's end lies past 4 GB: the next operation puts back what follows
// that end, and only that. The old list takes room only for its last entry
// (the gap is a hole on the file systems the tests run on), so an offset cut
// to 32 bits reads gigabytes of zeros instead.
TEST_F(ObjectList, SecondNamePastFourGigabytesPutsBackWhatFollowsItsEnd) {
    constexpr std::uint64_t kEnd = ((std::uint64_t{1} << 32) / kEntrySize + 3) * kEntrySize;
    WriteBytes(list, Entry("a", "K1"));
    const std::wstring second = SecondName::Spelled(list, 1, FileIndexOf(list), kEnd);
    {
        UniqueFile old(::CreateFileW(second.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(old);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(kEnd);
        const std::string late = Entry("late", "LATE");
        DWORD written = 0;
        ASSERT_TRUE(::SetFilePointerEx(old.get(), at, nullptr, FILE_BEGIN) &&
                    ::WriteFile(old.get(), late.data(), static_cast<DWORD>(late.size()), &written, nullptr) &&
                    written == late.size());
    }
    EXPECT_EQ(Add(folder.Path(), L"t", L"K2"), AddOutcome::Added);
    EXPECT_TRUE(SameBytes(ReadBytes(list), Entry("a", "K1") + Entry("late", "LATE") + Entry("t", "K2")));
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
}

// Files of the second names' shape that the program cannot tell it made for
// the list as it is now stay byte for byte as they were, whatever they hold
// and whoever holds them; the entries in them never reach the list, no
// change fails or waits for them, and each change says them once.
TEST_F(ObjectList, FilesShapedLikeSecondNamesNotMadeForTheListAreLeftAloneAndSaid) {
    const std::string current = Entry("a", "K1") + Entry("b", "DROP");
    const std::string older = Entry("old", "GONE") + current + Entry("x", "X");
    const struct {
        const char* what;
        std::function<std::wstring(std::uint64_t)> name;  // from the list's file index
        bool held;
    } cases[] = {
        {"an earlier spelling, without the index", [&](std::uint64_t) { return list + kSecondNameMark + L"-0"; },
         false},
        {"another list's index", [&](std::uint64_t index) { return SecondName::Spelled(list, 1, index + 1, 0); }, false},
        {"another list's index, held unshared",
         [&](std::uint64_t index) { return SecondName::Spelled(list, 1, index + 1, 0); }, true},
        {"an end off the grid", [&](std::uint64_t index) { return SecondName::Spelled(list, 2, index, 50); }, false},
        {"an end past the file's", [&](std::uint64_t index) { return SecondName::Spelled(list, 1, index, 5 * kEntrySize); },
         false},
        {"an end with a zero in front",
         [&](std::uint64_t index) { return SecondName::Spelled(list, 1, index, 0) + L"112"; }, false},
        {"an end of 20 digits, past 2^64 by one entry",
         [&](std::uint64_t index) {
             const std::wstring name = SecondName::Spelled(list, 1, index, 0);
             return name.substr(0, name.size() - 1) + L"18446744073709551728";
         },
         false},
        {"a first name numbered",
         [&](std::uint64_t index) { return list + kSecondNameMark + L"1-" + Hexadecimal(index, 16) + L"-0"; }, false},
        {"an index of 15 digits",
         [&](std::uint64_t index) { return list + kSecondNameMark + L"-" + Hexadecimal(index, 15) + L"-0"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(list, current);
        const std::wstring path = c.name(FileIndexOf(list));
        WriteBytes(path, older);
        UniqueFile holder;
        if (c.held) holder.reset(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        const SaidFiles said = {{path.substr(folder.Path().size()), Why::NotMadeForTheList}};

        EXPECT_EQ(Said(AddEntries(ListFiles::InFolder(folder.Path()), {{L"t", L"NEW"}}, [](std::size_t, AddOutcome) {})),
                  said);
        EXPECT_EQ(ReadBytes(list), current + Entry("t", "NEW"));
        RemovalOutcome removal;
        EXPECT_EQ(IoCodeOf([&] { removal = RemoveEntries(ListFiles::InFolder(folder.Path()), {L"DROP"}); }), 0u);
        EXPECT_EQ(Said(removal.leftAlone), said);
        EXPECT_EQ(ReadBytes(list), Entry("a", "K1") + Entry("t", "NEW"));

        holder.reset();
        EXPECT_EQ(ReadBytes(path), older);
        ASSERT_TRUE(::DeleteFileW(path.c_str()));
    }
}

// A server polling its list refuses every replacement while it has the list
// open: without a pause, or holding it half a second at a time and letting
// go for 10 ms.
TEST_F(ObjectList, RemovalsGetThroughWhileTheServerPollsTheList) {
    const struct {
        unsigned long holdMs, gapMs;
    } pollers[] = {{0, 0}, {500, 10}};
    for (const auto& p : pollers) {
        SCOPED_TRACE("holding " + std::to_string(p.holdMs) + " ms, letting go " + std::to_string(p.gapMs) + " ms");
        WriteBytes(list, Entry("a", "K1"));
        test::ListPoller poller(list, p.holdMs, p.gapMs);
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE("removal " + std::to_string(i));
            Add(folder.Path(), L"t", L"DROP");
            // Each removal starts while the server holds the list.
            int looks = 0;
            while (!CheckReplaceable(list) && ++looks < 10000) ::Sleep(0);
            ASSERT_LT(looks, 10000) << "the server never held the list";
            ::Sleep(static_cast<DWORD>(i * 53 % 300));  // anywhere in a hold, not in step with it
            EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder.Path(), L"DROP"); }), 0u);
            EXPECT_EQ(ReadBytes(list), Entry("a", "K1"));
        }
    }
}

// A server that holds its list sharing nothing, for a moment: both
// operations wait it out.
TEST_F(BesideAServer, OperationsWaitOutAServerThatHoldsTheListForAMoment) {
    WriteBytes(list, Entry("a", "K1"));
    test::ListServer server(list, "SRV");
    server.HoldUnshared();
    EXPECT_EQ(Add(folder.Path(), L"t", L"DROP"), AddOutcome::Added);
    server.HoldUnshared();
    RemoveEntries(folder.Path(), L"DROP");
    EXPECT_EQ(ReadBytes(list), Entry("a", "K1"));
}

TEST_F(ObjectList, LockWaitIsBoundedAndSaysWhy) {
    test::ChildProcess holder(L"--child hold-lock \"" + list + L"\" 30000");
    WaitUntilLocked(list);
    const ULONGLONG start = ::GetTickCount64();
    try {
        ListLock lock(list, 400);
        ADD_FAILURE() << "the lock was taken while another instance held it";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Code(), static_cast<unsigned long>(WAIT_TIMEOUT));
        EXPECT_EQ(ToUtf8(e.Message()), "The list is in use by another instance of this program (I/O error 258)");
    }
    EXPECT_GE(::GetTickCount64() - start, 350u);
}

// An instance holding the lock through one spelling of the folder holds out
// every other spelling and every other list of the folder, whose temp.tmp
// they share; another folder is free, and one that is not there says so.
TEST_F(ObjectList, LockIsTheFoldersThroughEverySpelling) {
    test::ChildProcess holder(L"--child hold-lock \"" + list + L"\" 30000");
    WaitUntilLocked(list);
    std::wstring upper = folder.Path();
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    for (const std::wstring& spelling : {L"\\\\?\\" + list, upper + L"PROP.IZS", folder / L".\\prop.izs",
                                         folder / L"other.izs", folder / L"sub\\..\\prop.izs"})
        EXPECT_EQ(IoCodeOf([&] { ListLock lock(spelling, 0); }), static_cast<unsigned long>(WAIT_TIMEOUT))
            << "the lock taken through " << ToUtf8(spelling);
    const TempFolder other;
    EXPECT_NO_THROW(ListLock(other / kListFileName, 0));
    const std::wstring missing = folder / L"missing\\prop.izs";
    EXPECT_EQ(IoFailureOf([&] { ListLock lock(missing, 0); }), IoFailure(ERROR_PATH_NOT_FOUND, ToUtf8(missing)));
}

// Instances queued behind a slow one all get their turn.
TEST_F(ObjectList, InstancesQueuedBehindASlowOneAllGetTheirTurn) {
    test::ChildProcess holder(L"--child hold-lock \"" + list + L"\" 1500");
    WaitUntilLocked(list);
    std::vector<std::wstring> children;
    for (int i = 0; i < 4; ++i) children.push_back(L"--child add \"" + folder.Path() + L"\" t KEY" + std::to_wstring(i));
    for (unsigned long code : test::RunChildrenTogether(children)) EXPECT_EQ(code, 0u);
    EXPECT_EQ(holder.Wait(), 0u);
    EXPECT_EQ(SortedEntries(ReadBytes(list)), SortedEntries(NumberedEntries("t", "KEY", 4)));
}

// An operation killed at each of its named points leaves the whole old list,
// the whole new one or, for an add, the old one with its trailing fragment;
// the next run puts back what the old list received after a killed
// removal's move, clears the dead one's files (temp.tmp, its second name),
// takes its lock over and gives the exact list.
TEST_F(BesideAServer, OperationsKilledAtEachPointLeaveAWholeListAndTheNextRunRecovers) {
    const std::string before = Entries(2 * static_cast<int>(kEntriesPerBlock) + 100, "DROP");  // three blocks
    const std::string withFragment = before + Entry("frag", "FRAG").substr(0, 50);
    const std::string added = before + Entry("new", "NEW");
    const std::string removed = Without(before, "DROP");
    const std::wstring dir = L"\"" + folder.Path() + L"\"";
    const UniqueKernelHandle kept = KeepLockAlive(list);
    const std::string removedAndLate = removed + served;
    const struct {
        bool add;
        const FaultPoint& step;
        const std::string& start;  // the list the killed run finds
        const std::string& left;   // what it leaves: the old list or the new one
        bool tempLeft, nameLeft;
        // The server wrote to the old list after the copy's end, through the
        // handle it had: the entry reaches the old list only.
        bool late;
        const std::string& recovered;
    } cases[] = {
        {true, Steps::kAddReads, withFragment, withFragment, false, false, false, added},
        {true, Steps::kAddLooks, withFragment, withFragment, false, false, false, added},
        {true, Steps::kFragmentWait, withFragment, withFragment, false, false, false, added},
        {true, Steps::kAddWrites, withFragment, withFragment, false, false, false, added},
        {true, Steps::kReadBack, withFragment, added, false, false, false, added},
        {false, Steps::kRemovalCopies, before, before, true, false, false, removed},
        {false, Steps::kRemovalChecksTheCopy, before, before, true, false, false, removed},
        {false, Steps::kSecondName, before, before, true, false, false, removed},
        {false, Steps::kMove, before, before, true, true, false, removed},
        {false, Steps::kPutBack, before, removed, false, true, true, removedAndLate},
    };
    for (const auto& c : cases) {
        const std::string point = c.step.name;
        SCOPED_TRACE(std::string(c.add ? "an add" : "a removal") + " killed " + point);
        WriteBytes(list, c.start);
        const std::wstring operation = c.add ? L"add " + dir + L" new NEW" : L"remove " + dir + L" DROP";
        test::ChildProcess killed(L"--child kill-at \"" + std::wstring(point.begin(), point.end()) + L"\" 1 " +
                                  operation);
        EXPECT_EQ(killed.Wait(), test::kKilledAtPoint) << "not killed at its point";
        EXPECT_EQ(ReadBytes(list), c.left);
        EXPECT_EQ(Exists(temp), c.tempLeft);
        const std::vector<std::wstring> names = SecondNames();
        EXPECT_EQ(names.size(), c.nameLeft ? 1u : 0u);
        if (c.late && names.size() == 1) WriteBytes(folder / names[0], ReadBytes(folder / names[0]) + served);

        if (c.add)
            Add(folder.Path(), L"new", L"NEW");
        else
            RemoveEntries(folder.Path(), L"DROP");
        EXPECT_EQ(ReadBytes(list), c.recovered);
        EXPECT_FALSE(Exists(temp));
        EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
    }
}

// One kill by the clock, on a large list, where the operation happens to be:
// the same promise, met without the test seam's help.
TEST_F(BesideAServer, OperationKilledByTheClockOnALargeListLeavesAWholeList) {
    const std::string before = Entries(500000, "DROP");
    const std::string removed = Without(before, "DROP");
    const UniqueKernelHandle kept = KeepLockAlive(list);
    WriteBytes(list, before);
    {
        test::ChildProcess removal(L"--child remove \"" + folder.Path() + L"\" DROP");
        WaitUntilLocked(list);
        ::Sleep(40);
    }
    const std::string afterRemoval = ReadBytes(list);
    EXPECT_TRUE(afterRemoval == before || afterRemoval == removed) << afterRemoval.size();
    RemoveEntries(folder.Path(), L"DROP");
    EXPECT_EQ(ReadBytes(list), removed);
    EXPECT_FALSE(Exists(temp));
    EXPECT_EQ(SecondNames(), std::vector<std::wstring>{});
}

// A disk that really fills up: a small file system that the test run mounts
// (as root) and each test fills to the last page.
class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        const char* mount = OPCREG_SMALL_DISK;
        std::wstring base = L"Z:";
        for (const char* c = mount; *c; ++c) base += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
        base += L"\\";
        ULARGE_INTEGER total{};
        if (!::GetDiskFreeSpaceExW(base.c_str(), nullptr, &total, nullptr) || total.QuadPart > (16u << 20))
            GTEST_SKIP() << "no small file system is mounted at " << mount << " (mounting one takes root)";
        folder.emplace(base);
        list = *folder / kListFileName;
        temp = *folder / kTempFileName;
    }

    // Takes every free page.
    void Fill() {
        UniqueFile filler(::CreateFileW((*folder / L"filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                        nullptr));
        ASSERT_TRUE(filler);
        const std::string chunk(4096, 'x');
        DWORD written = 0;
        while (::WriteFile(filler.get(), chunk.data(), 4096, &written, nullptr) && written == 4096) {
        }
    }

    std::optional<test::TempFolder> folder;
    std::wstring list, temp;
};

TEST_F(FullDisk, FailedAddLeavesTheListAsItWas) {
    const struct {
        const char* what;
        int entries;  // -1: no list yet
        unsigned long code;
    } cases[] = {
        {"the write fails outright (the list ends on a page's end)", 256, ERROR_DISK_FULL},
        {"the write comes short (64 bytes left in the last page)", 36, IoError::kShortWrite},
        {"a first add", -1, ERROR_DISK_FULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        for (int i = 0; i < c.entries; ++i) before += Entry("t", Numbered("K", i));
        if (c.entries >= 0) WriteBytes(list, before);
        Fill();
        EXPECT_EQ(IoCodeOf([&] { Add(folder->Path(), L"new", L"NEW"); }), c.code);
        if (c.entries >= 0)
            EXPECT_EQ(ReadBytes(list), before);
        else
            EXPECT_FALSE(Exists(list));
        ::DeleteFileW(list.c_str());
        ::DeleteFileW((*folder / L"filler").c_str());
    }
}

TEST_F(FullDisk, FailedRemovalLeavesTheListAsItWasAndNoTemporaryFile) {
    std::string before;
    for (int i = 0; i < 300; ++i) before += Entry("t", Numbered("K", i));
    WriteBytes(list, before);
    Fill();
    EXPECT_EQ(IoCodeOf([&] { RemoveEntries(folder->Path(), L"K0"); }), static_cast<unsigned long>(ERROR_DISK_FULL));
    EXPECT_EQ(ReadBytes(list), before);
    EXPECT_FALSE(Exists(temp));
}

// The rows of the first table under the guide's heading "## The steps", past
// its header and the line under it.
std::vector<std::string> GuideStepRows(const std::string& guide) {
    std::vector<std::string> rows;
    const std::size_t section = guide.find("\n## The steps\n");
    if (section == std::string::npos) return rows;
    const std::size_t end = guide.find("\n## ", section + 1);
    std::size_t at = section + 1;
    bool inTable = false;
    int header = 2;
    while (at < end && at < guide.size()) {
        std::size_t eol = guide.find('\n', at);
        if (eol == std::string::npos) eol = guide.size();
        std::string line = guide.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = eol + 1;
        if (line.starts_with("|")) {
            inTable = true;
            if (header > 0)
                --header;
            else
                rows.push_back(line);
        } else if (inTable) {
            break;
        }
    }
    return rows;
}

// Every point of the code has its prose here and every prose a point of the
// code, once each; the guide's table of steps is exactly those, row for row,
// in the code's order.
TEST(ListSteps, GuideShowsEachStepAsTheCodeHasIt) {
    std::wstring guide = L"Z:";
    for (const char* c = OPCREG_LIST_GUIDE; *c; ++c) guide += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    const std::string text = ReadBytes(guide);
    ASSERT_FALSE(text.empty()) << "no guide at " << OPCREG_LIST_GUIDE;

    const auto named = [](const FaultPoint& a, const FaultPoint& b) { return std::string_view(a.name) == b.name; };
    std::vector<std::string> want;
    for (const FaultPoint* point : Steps::kAll) {
        EXPECT_EQ(std::count_if(std::begin(Steps::kAll), std::end(Steps::kAll),
                                [&](const FaultPoint* p) { return named(*p, *point); }),
                  1)
            << "the code lists the point \"" << point->name << "\" more than once";
        const auto prose = std::find_if(std::begin(test::kStepProse), std::end(test::kStepProse),
                                        [&](const test::StepProse& p) { return named(p.point, *point); });
        if (prose == std::end(test::kStepProse)) {
            ADD_FAILURE() << "the point \"" << point->name << "\" has no prose in tests/unit/list_step_prose.h";
            continue;
        }
        want.push_back(std::string("| ") + point->name + " | " + prose->does + " | " + prose->retry + " | " +
                       prose->failure + " |");
    }
    for (const test::StepProse& prose : test::kStepProse) {
        const auto points = std::count_if(std::begin(Steps::kAll), std::end(Steps::kAll),
                                          [&](const FaultPoint* p) { return named(*p, prose.point); });
        EXPECT_EQ(points, 1) << "tests/unit/list_step_prose.h tells of the point \"" << prose.point.name
                             << "\", which the code lists " << points << " times";
        EXPECT_EQ(std::count_if(std::begin(test::kStepProse), std::end(test::kStepProse),
                                [&](const test::StepProse& p) { return named(p.point, prose.point); }),
                  1)
            << "tests/unit/list_step_prose.h tells of \"" << prose.point.name << "\" more than once";
    }

    const std::vector<std::string> rows = GuideStepRows(text);
    ASSERT_FALSE(rows.empty()) << "no table under \"## The steps\" in " << OPCREG_LIST_GUIDE;
    for (const std::string& row : want)
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), row) != rows.end()) << "the guide lacks the row\n" << row;
    for (const std::string& row : rows)
        EXPECT_TRUE(std::find(want.begin(), want.end(), row) != want.end())
            << "the guide has a row the code has not\n" << row;
    const auto [guideAt, codeAt] = std::mismatch(rows.begin(), rows.end(), want.begin(), want.end());
    EXPECT_TRUE(guideAt == rows.end() && codeAt == want.end())
        << "the guide's rows part from the code's at row " << (guideAt - rows.begin()) + 1 << ": the guide has\n"
        << (guideAt == rows.end() ? std::string("(no more rows)") : *guideAt) << "\nwhere the code has\n"
        << (codeAt == want.end() ? std::string("(no more rows)") : *codeAt);
}


}  // namespace
}  // namespace opcreg

// Many keys at once: the lookup of an entry's key among the keys an
// operation looks for (KeySet), and the adds and removals of many objects in
// one pass that rest on it. Keys are compared as stored bytes, so the tables
// give expected lists as bytes of code page 1251.
#include "platform/code_page.h"
#include "platform/win.h"
#include "registration/key_set.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace opcreg {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

std::string Bytes(const ObjectEntry& e) { return {reinterpret_cast<const char*>(&e), sizeof e}; }

std::string Entry(std::string_view title, std::string_view key) { return Bytes(ObjectEntry::Make(title, key)); }

// An entry whose key length says more than the field holds: damage.
std::string Damaged(std::string_view title, std::string_view key, std::uint8_t keyLength) {
    ObjectEntry e = ObjectEntry::Make(title, key);
    e.keyLength = keyLength;
    return Bytes(e);
}

// A key of n bytes; no key of one length is a prefix of one of another.
std::string KeyOfLength(std::size_t n) {
    std::string key;
    for (std::size_t i = 0; i < n; ++i) key += static_cast<char>('a' + (i * 5 + n * 11) % 26);
    return key;
}

// The first `count` keys "<prefix><number>" found that share one hash,
// found by trying numbers in turn.
std::vector<std::string> KeysOfOneHash(const std::string& prefix, std::size_t count) {
    std::map<std::uint32_t, std::vector<std::string>> byHash;
    for (int n = 0;; ++n) {
        std::string key = prefix + std::to_string(n);
        std::vector<std::string>& same = byHash[KeySet::HashOf(key)];
        same.push_back(key);
        if (same.size() == count) return same;
    }
}

std::string Escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Show(std::string_view list, std::size_t index) {
    const std::size_t at = index * kEntrySize;
    if (at >= list.size()) return "nothing";
    if (list.size() - at < kEntrySize) return "a fragment of " + std::to_string(list.size() - at) + " bytes";
    ObjectEntry e;
    std::memcpy(&e, list.data() + at, sizeof e);
    return "title " + std::to_string(e.titleLength) + " '" + Escaped(e.TitleBytes()) + "', key " +
           std::to_string(e.keyLength) + " '" + Escaped(e.KeyBytes()) + "'" +
           (Bytes(e) == Entry(e.TitleBytes(), e.KeyBytes()) ? "" : ", other bytes besides");
}

// Whole lists compared byte for byte; a difference is told by its first entry.
testing::AssertionResult SameList(const std::string& actual, const std::string& expected) {
    if (actual == expected) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const std::size_t index = at / kEntrySize;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; first difference in entry " << index << ": it holds "
                                       << Show(actual, index) << ", expected " << Show(expected, index);
}

// Outcomes as letters in the order of the objects: A added, L already listed.
std::string AddAll(const ListFiles& files, const std::vector<NewObject>& objects) {
    std::string outcomes;
    AddEntries(files, objects, [&](std::size_t i, AddOutcome outcome) {
        EXPECT_EQ(i, outcomes.size()) << "outcome out of order";
        outcomes += outcome == AddOutcome::Added ? 'A' : 'L';
    });
    return outcomes;
}

// ---------------------------------------------------------------- KeySet

// The place Find gives an entry holding key, or kNone.
std::size_t FindEntry(const KeySet& keys, std::string_view key) { return keys.Find(ObjectEntry::Make("t", key)); }

TEST(KeySet, KeysGivenTwiceAreKeptOnceAndEachGivenOneMapsToItsPlace) {
    const std::vector<std::string> sameHash = KeysOfOneHash("P-", 3);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"A"},
        {"A", "A"},
        {"", "x", ""},
        {"A", "B", "A", "C", "B", "A"},
        // Repeats inside one hash's run, not next to each other in it.
        {sameHash[1], sameHash[0], sameHash[1], sameHash[2], sameHash[0], sameHash[1]},
    };
    for (const std::vector<std::string>& given : cases) {
        SCOPED_TRACE(testing::PrintToString(given));
        const KeySet keys(given);
        const std::set<std::string> distinct(given.begin(), given.end());
        ASSERT_EQ(keys.Size(), distinct.size());
        std::set<std::size_t> places;
        for (std::size_t i = 0; i < given.size(); ++i) {
            ASSERT_LT(keys.Index(i), keys.Size());
            EXPECT_EQ(keys[keys.Index(i)], given[i]);
            EXPECT_EQ(FindEntry(keys, given[i]), keys.Index(i));
            places.insert(keys.Index(i));
        }
        EXPECT_EQ(places.size(), keys.Size());
    }
}

TEST(KeySet, FindsTheKeysLookedForWhateverTheirLengthAndNothingElse) {
    const std::string cut = ObjectEntry::StoredKey(L"LONG-KEY-0123456789-0123456789-0123456789");
    ASSERT_EQ(cut, "LONG-KEY-0123456789-0123456789-01");
    std::vector<std::string> lookedFor;
    for (std::size_t n = 0; n <= ObjectEntry::kKeyCapacity; ++n) lookedFor.push_back(KeyOfLength(n));
    lookedFor.push_back(cut);
    const KeySet keys(lookedFor);
    const std::set<std::string> lookedForSet(lookedFor.begin(), lookedFor.end());
    ASSERT_EQ(keys.Size(), lookedFor.size());

    struct Case {
        std::string what;
        ObjectEntry entry;
        std::optional<std::size_t> found;  // place in lookedFor
    };
    std::vector<Case> cases;
    auto other = [&](std::string what, std::string key) {
        ASSERT_FALSE(lookedForSet.count(key)) << what;
        cases.push_back({std::move(what), ObjectEntry::Make("t", key), std::nullopt});
    };
    auto changed = [](std::string key, std::size_t at) {
        key[at] ^= 0x20;
        return key;
    };
    for (std::size_t i = 0; i < lookedFor.size(); ++i) {
        const std::string& key = lookedFor[i];
        const std::string n = std::to_string(key.size());
        cases.push_back({"key of " + n, ObjectEntry::Make("t", key), i});
        // A server may leave bytes past the key's length; they are no part of it.
        ObjectEntry junk = ObjectEntry::Make("t", key);
        for (std::size_t b = key.size(); b < ObjectEntry::kKeyCapacity; ++b) junk.key[b] = '#';
        cases.push_back({"key of " + n + " with bytes past it", junk, i});
        if (key.empty()) continue;
        other("first byte changed, " + n, changed(key, 0));
        other("last byte changed, " + n, changed(key, key.size() - 1));
        other("middle byte changed, " + n, changed(key, key.size() / 2));
        if (key.size() > 1) other("prefix of " + n, key.substr(0, key.size() - 1));
        if (key.size() < ObjectEntry::kKeyCapacity) other("extension of " + n, key + key.back());
    }
    // Key lengths past the field, its 33 bytes those of a key looked for.
    for (const std::string& key : {KeyOfLength(33), cut}) {
        for (int length : {34, 40, 64, 255}) {
            ObjectEntry damaged = ObjectEntry::Make("t", key);
            damaged.keyLength = static_cast<std::uint8_t>(length);
            cases.push_back({"damaged, length " + std::to_string(length) + " over " + key, damaged, std::nullopt});
        }
    }

    for (const Case& c : cases) {
        const std::size_t expected = c.found ? keys.Index(*c.found) : KeySet::kNone;
        EXPECT_EQ(keys.Find(c.entry), expected) << c.what;
    }
}

// Keys that share a hash sit in one run of the table; each is told by its
// bytes. Keys are looked for among many others, so the run is not the
// table's first.
TEST(KeySet, KeysOfOneHashAreEachFoundAsThemselves) {
    const std::vector<std::vector<std::string>> groups = {
        KeysOfOneHash("P-", 4),                       // short keys, of different lengths
        KeysOfOneHash("Plant-01.Area-07.Pump-", 3),   // long keys: only the tail differs
        // Same length and same first and last eight bytes: one hash, whatever the middle.
        {"Station-A.Pump-01", "Station-B.Pump-01", "Station-C.Pump-01"},
    };
    for (const std::vector<std::string>& group : groups) {
        SCOPED_TRACE(testing::PrintToString(group));
        ASSERT_EQ(std::set<std::string>(group.begin(), group.end()).size(), group.size());
        for (const std::string& key : group) ASSERT_EQ(KeySet::HashOf(key), KeySet::HashOf(group[0])) << key;

        // All but the last, backwards and with a repeat, among others.
        std::vector<std::string> given;
        for (int n = 0; n < 300; ++n) given.push_back("F" + std::to_string(n));
        for (std::size_t i = group.size() - 1; i-- > 0;) given.push_back(group[i]);
        given.push_back(group[0]);
        const KeySet keys(given);
        ASSERT_EQ(keys.Size(), given.size() - 1);
        for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(FindEntry(keys, given[i]), keys.Index(i)) << given[i];
        EXPECT_EQ(FindEntry(keys, group.back()), KeySet::kNone) << "not looked for: " << group.back();
    }
}

// A run of entries passes where one of them, wherever it stands, has the
// length of a key looked for; a run of other lengths, damaged ones among
// them, does not.
TEST(KeySet, RunsPassByTheLengthsOfTheKeysLookedFor) {
    const KeySet keys(std::vector<std::string>{KeyOfLength(3), KeyOfLength(17), KeyOfLength(33)});
    const auto runOf = [](std::uint8_t keyLength) {
        ObjectEntry e = ObjectEntry::Make("t", "");
        e.keyLength = keyLength;
        return std::vector<ObjectEntry>(KeySet::kRun, e);
    };
    for (const int length : {0, 1, 2, 4, 16, 18, 32, 34, 63, 255})
        EXPECT_FALSE(keys.MayHoldAny(runOf(static_cast<std::uint8_t>(length)).data())) << "length " << length;
    for (std::size_t at = 0; at < KeySet::kRun; ++at) {
        for (const std::size_t length : {3u, 17u, 33u}) {
            std::vector<ObjectEntry> run = runOf(34);
            run[at] = ObjectEntry::Make("t", KeyOfLength(length));
            EXPECT_TRUE(keys.MayHoldAny(run.data())) << "length " << length << " at " << at;
        }
    }
}

// ---------------------------------------------------------------- Lists

class ManyObjects : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 1251u) << "run this suite with LC_ALL=ru_RU.UTF-8"; }

    TempFolder folder;
    ListFiles files = ListFiles::InFolder(folder.Path());
};

std::string NumberedEntries(const char* keyPrefix, int count) {
    std::string entries;
    for (int n = 0; n < count; ++n) entries += Entry("e", keyPrefix + std::to_string(n));
    return entries;
}

TEST_F(ManyObjects, AddListsEachKeyOnceAfterTheLastWholeEntryInTheOrderGiven) {
    const std::string key8 = KeyOfLength(8), key17 = KeyOfLength(17);
    std::string key17Middle = key17;
    key17Middle[8] ^= 0x20;  // the same hash as key17
    const std::string damaged33 = Damaged("d", std::string(33, 'D'), 34);
    const std::string damagedShort = Damaged("d", "DMG-1", 200);
    const std::string blocks = NumberedEntries("E", 5000);  // more than one block of entries
    const std::vector<std::string> sameHash = KeysOfOneHash("P-", 3);

    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no list yet
        std::vector<NewObject> objects;
        std::string outcomes;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"keys given twice and keys already listed",
         Entry("a", "K1") + Entry("b", "K2"),
         {{L"T1", L"N1"}, {L"T2", L"K1"}, {L"T3", L"N1"}, {L"T4", L"N2"}, {L"T5", L"K2"}, {L"T6", L"N2"},
          {L"T7", L"K1"}},
         "ALLALLL",
         Entry("a", "K1") + Entry("b", "K2") + Entry("T1", "N1") + Entry("T4", "N2")},
        {"no list yet, Cyrillic texts",
         std::nullopt,
         {{L"Насос №1", L"НАСОС-1"}, {L"Насос №2", L"НАСОС-2"}, {L"Другой", L"НАСОС-1"}},
         "AAL",
         Entry("\xCD\xE0\xF1\xEE\xF1 \xB9\x31", "\xCD\xC0\xD1\xCE\xD1-1") +
             Entry("\xCD\xE0\xF1\xEE\xF1 \xB9\x32", "\xCD\xC0\xD1\xCE\xD1-2")},
        {"keys of many lengths beside listed ones",
         Entry("a", key8) + Entry("b", key17),
         {{L"1", FromUtf8(key8.substr(0, 7))},
          {L"2", FromUtf8(key8)},
          {L"3", FromUtf8(key8 + "x")},
          {L"4", FromUtf8(key17)},
          {L"5", FromUtf8(key17Middle)},
          {L"6", L"k"},
          {L"7", std::wstring(33, L'z')}},
         "ALALAAA",
         Entry("a", key8) + Entry("b", key17) + Entry("1", key8.substr(0, 7)) + Entry("3", key8 + "x") +
             Entry("5", key17Middle) + Entry("6", "k") + Entry("7", std::string(33, 'z'))},
        {"keys of one hash",
         Entry("0", sameHash[0]),
         {{L"1", FromUtf8(sameHash[1])},
          {L"0", FromUtf8(sameHash[0])},
          {L"2", FromUtf8(sameHash[2])},
          {L"x", FromUtf8(sameHash[1])}},
         "ALAL",
         Entry("0", sameHash[0]) + Entry("1", sameHash[1]) + Entry("2", sameHash[2])},
        {"damaged entries that look like keys, and a fragment",
         damaged33 + damagedShort + Entry("k", "K1") + "fragment",
         {{L"t1", std::wstring(33, L'D')}, {L"t2", L"DMG-1"}, {L"t3", L"K1"}},
         "AAL",
         damaged33 + damagedShort + Entry("k", "K1") + Entry("t1", std::string(33, 'D')) + Entry("t2", "DMG-1")},
        {"keys listed at the ends of blocks",
         blocks,
         {{L"t", L"E4095"}, {L"t", L"E4096"}, {L"t", L"E4999"}, {L"t", L"E5000"}, {L"t", L"E0"}},
         "LLLAL",
         blocks + Entry("t", "E5000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) WriteBytes(files.list, *c.before);
        EXPECT_EQ(AddAll(files, c.objects), c.outcomes);
        EXPECT_TRUE(SameList(ReadBytes(files.list), c.after));
        // Every key is listed now.
        EXPECT_EQ(AddAll(files, c.objects), std::string(c.objects.size(), 'L'));
        EXPECT_TRUE(SameList(ReadBytes(files.list), c.after));
        EXPECT_EQ(folder.Names(), std::vector<std::wstring>{kListFileName});
        ASSERT_TRUE(::DeleteFileW(files.list.c_str()));
    }
}

TEST_F(ManyObjects, RemovalCountsEachKeyInTheOrderGivenAndKeepsTheRestByteForByte) {
    const std::vector<std::string> sameHash = KeysOfOneHash("P-", 4);
    std::string withJunk = Entry("j", "K2");
    withJunk.replace(100, 5, "junk!");  // past the key's length
    const std::string damaged = Damaged("d", "K1", 34);
    const std::string damaged33 = Damaged("d", std::string(33, 'K'), 34);

    // Over several blocks: a third of the entries go, under five keys.
    std::string many, manyKept;
    for (int n = 0; n < 9000; ++n) {
        const std::string entry =
            n % 3 ? Entry("t", "KEEP-" + std::to_string(n)) : Entry("t", "GO-" + std::to_string(n % 5));
        many += entry;
        if (n % 3) manyKept += entry;
    }

    struct Case {
        const char* what;
        std::string before;
        std::vector<std::wstring> keys;
        std::vector<std::size_t> dropped;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"keys given twice, unlisted keys, damaged entries and a fragment",
         Entry("a", "K1") + withJunk + damaged + Entry("b", "K1") + Entry("c", "K3") + damaged33 +
             Entry("e", "K1") + Entry("f", "K4") + "frag",
         {L"K1", L"X", L"K3", L"K1", std::wstring(33, L'K')},
         {3, 0, 1, 3, 0},
         withJunk + damaged + damaged33 + Entry("f", "K4")},
        {"keys of one hash",
         Entry("0", sameHash[0]) + Entry("1", sameHash[1]) + Entry("2", sameHash[2]) + Entry("3", sameHash[3]) +
             Entry("1", sameHash[1]) + Entry("0", sameHash[0]) + Entry("s", "Station-B.Pump-01") +
             Entry("s", "Station-A.Pump-01"),
         {FromUtf8(sameHash[2]), FromUtf8(sameHash[0]), L"Station-B.Pump-01", FromUtf8(sameHash[2])},
         {1, 2, 1, 1},
         Entry("1", sameHash[1]) + Entry("3", sameHash[3]) + Entry("1", sameHash[1]) +
             Entry("s", "Station-A.Pump-01")},
        {"nothing listed: the same entries without the fragment",
         Entry("a", "K1") + Entry("b", "K2") + std::string(111, '\x7F'),
         {L"K3", L"K4"},
         {0, 0},
         Entry("a", "K1") + Entry("b", "K2")},
        {"an empty list", "", {L"K1"}, {0}, ""},
        {"many entries",
         many,
         {L"GO-3", L"GO-0", L"GO-4", L"GO-1", L"GO-2", L"GO-5"},
         {600, 600, 600, 600, 600, 0},
         manyKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(files.list, c.before);
        const RemovalOutcome outcome = RemoveEntries(files, c.keys);
        EXPECT_EQ(outcome.dropped, c.dropped);
        EXPECT_TRUE(SameList(ReadBytes(files.list), c.after));
        EXPECT_EQ(folder.Names(), std::vector<std::wstring>{kListFileName});
    }
}

// A key is stored converted to the code page and cut to 33 bytes; the user
// still adds, finds and removes it by what they typed.
TEST_F(ManyObjects, KeysChangedByStoringAreFoundAgainAndRemovedByTheirOwnText) {
    const std::wstring smile = L"\U0001F600";  // two bytes in code page 1251: "??"
    const std::vector<NewObject> objects = {
        {L"Длинный", std::wstring(40, L'K')},
        {L"Длиннее", std::wstring(41, L'K')},  // stored as the one before
        {L"泵 №1", L"泵-1"},
        {L"水", L"水-1"},  // stored as the one before
        {L"Café", L"Café-7"},
        {L"Other", L"Cafe-7"},
        {L"fits", std::wstring(31, L'E') + smile},
        {L"cut", std::wstring(32, L'F') + smile},  // the cut drops the whole character
        {L"plain", std::wstring(32, L'F')},
    };
    const std::string stored = Entry("\xC4\xEB\xE8\xED\xED\xFB\xE9", std::string(33, 'K')) +
                               Entry("? \xB9\x31", "?-1") + Entry("Cafe", "Cafe-7") +
                               Entry("fits", std::string(31, 'E') + "??") + Entry("cut", std::string(32, 'F'));
    EXPECT_EQ(AddAll(files, objects), "ALALALAAL");
    EXPECT_TRUE(SameList(ReadBytes(files.list), stored));

    // The same keys one at a time, and again all together: all listed.
    for (const NewObject& object : objects) {
        SCOPED_TRACE(ToUtf8(object.key));
        EXPECT_EQ(AddAll(files, {object}), "L");
    }
    EXPECT_EQ(AddAll(files, objects), std::string(objects.size(), 'L'));
    EXPECT_TRUE(SameList(ReadBytes(files.list), stored));

    std::vector<std::wstring> keys;
    for (const NewObject& object : objects) keys.push_back(object.key);
    EXPECT_EQ(RemoveEntries(files, keys).dropped, (std::vector<std::size_t>(objects.size(), 1)));
    EXPECT_TRUE(SameList(ReadBytes(files.list), ""));
}

}  // namespace
}  // namespace opcreg

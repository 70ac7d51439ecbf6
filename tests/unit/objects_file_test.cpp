// The objects file: how its bytes are read into objects, however they are
// cut into blocks, and the line an entry is written as, read back to the same
// entry. Titles and keys in the list are bytes of code page 1251 here.
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "registration/objects_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace opcreg {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// What reading gave: a line "title<TAB>key" per object, in UTF-8, or the
// malformed line as the tool names it.
std::string Outcome(const std::optional<std::vector<NewObject>>& objects, const MalformedLine& malformed) {
    if (!objects) return "line " + std::to_string(malformed.line) + ": " + ToUtf8(malformed.reason);
    std::string text;
    for (const NewObject& object : *objects) text += ToUtf8(object.title) + "\t" + ToUtf8(object.key) + "\n";
    return text;
}

// The file handed to a reader in pieces of `piece` bytes.
std::string ReadInPieces(const std::string& file, std::size_t piece) {
    ObjectsReader reader;
    bool read = true;
    for (std::size_t at = 0; read && at < file.size(); at += piece)
        read = reader.Read(std::string_view(file).substr(at, piece));
    if (read && reader.Finish()) return Outcome(reader.Objects(), {});
    return Outcome(std::nullopt, reader.Malformed());
}

std::string ReadFile(const std::wstring& path, std::size_t blockSize) {
    MalformedLine malformed;
    const std::optional<std::vector<NewObject>> objects = ReadObjectsFile(path, malformed, blockSize);
    return Outcome(objects, malformed);
}

const std::string kBom = "\xEF\xBB\xBF";

struct ReadCase {
    const char* what;
    std::string file;
    std::string read;  // Outcome's form
};

// Each file is read in pieces of every size from one byte to the whole, so
// that every line, line end, byte-order mark and character is cut at every
// place once; and from a real file, in blocks of 3 bytes and of the default.
TEST(ObjectsFile, ReadsTheObjectsOfEveryLineHoweverTheBlocksFall) {
    const std::string pump = "Насос №1", valve = "Задвижка №2";
    std::string title80, key40(40, 'K');
    for (int i = 0; i < 80; ++i) title80 += "Я";
    const ReadCase cases[] = {
        {"CRLF after a byte-order mark", kBom + pump + "\tPUMP-1\r\n" + valve + "\tVALVE-2\r\n",
         pump + "\tPUMP-1\n" + valve + "\tVALVE-2\n"},
        {"LF, the last line without an end", "A\tK1\nB\tK2", "A\tK1\nB\tK2\n"},
        {"CRLF and LF mixed, the last without an end", "A\tK1\r\nB\tK2\nC\tK3\r", "A\tK1\nB\tK2\nC\tK3\n"},
        {"an empty file", "", ""},
        {"a byte-order mark alone", kBom, ""},
        {"empty lines of both ends", kBom + "\r\n\n" + "A\tK\r\n\n\r\n", "A\tK\n"},
        {"blanks either side of the tab are an object", " \t \r\n", " \t \n"},
        {"blanks are kept as written", "  A \t K  \n", "  A \t K  \n"},
        {"a lone CR inside a line is text", "A\rB\tK\n", "A\rB\tK\n"},
        {"only the CR before the LF ends a line", "A\tK\r\r\n", "A\tK\r\n"},
        {"a byte-order mark after the first line is text", "A\tK\n" + kBom + "B\tL\n",
         "A\tK\n" + kBom + "B\tL\n"},
        {"a key given again keeps its first title", "First\tK\nA\tL\nSecond\tK\r\nThird\tK", "First\tK\nA\tL\n"},
        {"keys differ as written: case and blanks", "A\tk\nB\tK\nC\tK \nD\t K\n", "A\tk\nB\tK\nC\tK \nD\t K\n"},
        {"a title or key too long to store is read whole", title80 + "\t" + key40 + "\n",
         title80 + "\t" + key40 + "\n"},
        {"blanks without a tab", "A\tK\n   \n", "line 2: expected a title, one tab and a key"},
        {"a tab alone", "\t\n", "line 1: the title is empty"},
        {"no tab", "no tab here", "line 1: expected a title, one tab and a key"},
        {"two tabs", "A\tB\tC\n", "line 1: expected a title, one tab and a key"},
        {"an empty title", "A\tK\n\tKEY\r\n", "line 2: the title is empty"},
        {"an empty key before CRLF", "Title\t\r\n", "line 1: the key is empty"},
        {"an empty key at the end", "A\tK\nTitle\t", "line 2: the key is empty"},
        {"a byte that is no UTF-8", "Title\tKEY\n\xFF\xFE\tX\n", "line 2: not UTF-8 text"},
        {"a sequence cut short", "A\tK\xD0\n", "line 1: not UTF-8 text"},
        {"a sequence cut short at the end of the file", "A\tK\n\xD0", "line 2: not UTF-8 text"},
        {"an encoded surrogate", "A\tK\xED\xA0\x80\n", "line 1: not UTF-8 text"},
        {"a key given again is still checked", "A\tK\nA\tK\n\tK\n", "line 3: the title is empty"},
        {"line numbers count every LF, empty lines too", kBom + "\r\n\nA\tK\r\n\r\nbad\r\nB\tL\n",
         "line 5: expected a title, one tab and a key"},
        {"the first malformed line is named", "x\ny\n", "line 1: expected a title, one tab and a key"},
    };
    TempFolder folder;
    const std::wstring path = folder / L"objects.txt";
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t piece = 1; piece <= std::max<std::size_t>(c.file.size(), 1); ++piece)
            ASSERT_EQ(ReadInPieces(c.file, piece), c.read) << "in pieces of " << piece << " bytes";
        WriteBytes(path, c.file);
        EXPECT_EQ(ReadFile(path, 3), c.read);
        EXPECT_EQ(ReadFile(path, kObjectsBlockSize), c.read);
    }
}

// A file of many blocks, its lines of every length falling across the
// default block's ends: the distinct objects in the order of their first
// lines, each with its first title.
TEST(ObjectsFile, ReadsAFileOfManyBlocksIntoItsDistinctObjects) {
    std::string file = kBom, expected;
    constexpr int kLines = 20000, kKeys = 1500;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "Объект №" + std::to_string(i) + std::string(i % 7, ' ') + "\tKEY-" +
                                 std::to_string(i % kKeys);
        file += line + (i % 3 ? "\r\n" : "\n");
        if (i < kKeys) expected += line + "\n";
    }
    ASSERT_GT(file.size(), 4 * kObjectsBlockSize);
    TempFolder folder;
    WriteBytes(folder / L"objects.txt", file);
    EXPECT_EQ(ReadFile(folder / L"objects.txt", kObjectsBlockSize), expected);
}

TEST(ObjectsFile, AMissingFileIsAnIoError) {
    TempFolder folder;
    MalformedLine malformed;
    try {
        ReadObjectsFile(folder / L"none.txt", malformed);
        FAIL() << "a missing file was read";
    } catch (const IoError& e) {
        EXPECT_EQ(e.Code(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    }
}

std::string Bytes(const ObjectEntry& e) { return {reinterpret_cast<const char*>(&e), sizeof e}; }

ObjectEntry EntryOf(std::wstring_view title, std::wstring_view key) {
    return ObjectEntry::Make(EncodeAnsi(title, ObjectEntry::kTitleCapacity),
                             EncodeAnsi(key, ObjectEntry::kKeyCapacity));
}

// The file's objects added to an empty list, as --add-all adds them.
std::string AddedToAnEmptyList(const std::wstring& objectsPath) {
    TempFolder server;
    MalformedLine malformed;
    const std::optional<std::vector<NewObject>> objects = ReadObjectsFile(objectsPath, malformed);
    EXPECT_TRUE(objects) << Outcome(objects, malformed);
    if (!objects) return {};
    AddEntries(ListFiles::InFolder(server.Path()), *objects, [](std::size_t, AddOutcome) {});
    return ReadBytes(server / kListFileName);
}

// A title or key that storing cuts is read whole and stored cut; the cut
// counts the ANSI code page's bytes, not UTF-8's. Keys are told apart as
// written, so two that the cut makes one are two objects, and the second
// finds the first listed.
TEST(ObjectsFile, TextsTooLongForTheirFieldsAreStoredCut) {
    ASSERT_EQ(::GetACP(), 1251u) << "run with LC_ALL=ru_RU.UTF-8";
    std::string title77, title78;
    for (int i = 0; i < 77; ++i) title77 += "Я";
    title78 = title77 + "Я";
    const std::string key33(33, 'K');
    TempFolder folder;
    const std::wstring path = folder / L"objects.txt";
    WriteBytes(path, title77 + "\tWHOLE\n" + title78 + "\t" + key33 + "A\n" + "Other\t" + key33 + "B\n");
    EXPECT_EQ(AddedToAnEmptyList(path), Bytes(ObjectEntry::Make(std::string(77, '\xDF'), "WHOLE")) +
                                            Bytes(ObjectEntry::Make(std::string(77, '\xDF'), key33)));
}

// Where asked, the reader tells each object's line, and the first line that
// gives an earlier key another title as stored: a title that differs only
// past its field's end, or as the code page stores it, is the same title.
TEST(ObjectsFile, TellsTheLineOfEachObjectAndAKeyGivenAnotherTitle) {
    ASSERT_EQ(::GetACP(), 1251u) << "run with LC_ALL=ru_RU.UTF-8";
    const std::string long77(77, 'T');
    const struct {
        const char* what;
        std::string file;
        std::vector<std::uint64_t> lines;
        std::uint64_t retitledFirst, retitled;
    } cases[] = {
        {"distinct keys, a blank line between", "a\tK1\n\nb\tK2\n", {1, 3}, 0, 0},
        {"a key given again with its title", "a\tK1\nb\tK2\na\tK1\n", {1, 2}, 0, 0},
        {"a key given again, the title past its field", long77 + "x\tK1\n" + long77 + "y\tK1\n", {1}, 0, 0},
        {"a key given again, the title as stored", "Caf\xC3\xA9\tK1\nCafe\tK1\n", {1}, 0, 0},
        {"a key given another title", "a\tK1\n\nb\tK2\nc\tK3\nother\tK2\nagain\tK1\n", {1, 3, 4}, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        WriteBytes(folder / L"objects.txt", c.file);
        MalformedLine malformed;
        ObjectLines lines;
        ASSERT_TRUE(ReadObjectsFile(folder / L"objects.txt", malformed, kObjectsBlockSize, &lines));
        EXPECT_EQ(lines.lines, c.lines);
        EXPECT_EQ(lines.retitledFirst, c.retitledFirst);
        EXPECT_EQ(lines.retitled, c.retitled);
    }
}

struct LineCase {
    const char* what;
    ObjectEntry entry;
    std::optional<std::wstring> line;
};

ObjectEntry Damaged(std::uint8_t titleLength, std::uint8_t keyLength) {
    ObjectEntry e = ObjectEntry::Make("Title", "KEY");
    e.titleLength = titleLength;
    e.keyLength = keyLength;
    return e;
}

TEST(ObjectsFile, WritesAnEntryAsALineOnlyWhereALineCanHoldIt) {
    const LineCase cases[] = {
        {"title and key", EntryOf(L"Насос №1", L"PUMP-1"), L"Насос №1\tPUMP-1\r\n"},
        {"blanks", EntryOf(L" ", L" "), L" \t \r\n"},
        {"fields full", ObjectEntry::Make(std::string(77, 'T'), std::string(33, 'K')),
         std::wstring(77, L'T') + L"\t" + std::wstring(33, L'K') + L"\r\n"},
        {"a key too long: damaged", Damaged(5, 34), std::nullopt},
        {"a title too long: damaged", Damaged(78, 3), std::nullopt},
        {"an empty title", EntryOf(L"", L"KEY"), std::nullopt},
        {"an empty key", EntryOf(L"Title", L""), std::nullopt},
        {"a tab in the title", EntryOf(L"A\tB", L"KEY"), std::nullopt},
        {"a tab in the key", EntryOf(L"Title", L"K\tEY"), std::nullopt},
        {"a CR in the title", EntryOf(L"A\rB", L"KEY"), std::nullopt},
        {"an LF in the key", EntryOf(L"Title", L"KEY\n"), std::nullopt},
    };
    for (const LineCase& c : cases) {
        const std::optional<std::wstring> line = ObjectsFileLine(c.entry);
        EXPECT_EQ(line.has_value(), c.line.has_value()) << c.what;
        if (line && c.line) {
            EXPECT_EQ(ToUtf8(*line), ToUtf8(*c.line)) << c.what;
        }
    }
}

// The lines written for a list's entries, read and added to an empty list,
// give that list byte for byte, and write the same lines again.
TEST(ObjectsFile, WrittenLinesReadBackAsTheSameListByteForByte) {
    ASSERT_EQ(::GetACP(), 1251u) << "run with LC_ALL=ru_RU.UTF-8";
    std::string seventySeven;
    for (int i = 0; i < 77; ++i) seventySeven += static_cast<char>(0xC0 + i % 64);
    const ObjectEntry entries[] = {
        EntryOf(L"Насос №1", L"PUMP-1"),
        EntryOf(L" ", L" "),
        EntryOf(L"  blanks around  ", L" KEY "),
        EntryOf(L"Ёлка ё", L"Ё"),
        EntryOf(L"Задвижка №2", L"VALVE-2"),
        ObjectEntry::Make(seventySeven, std::string(33, '\xDF')),
    };
    std::string list, text;
    for (const ObjectEntry& entry : entries) {
        list += Bytes(entry);
        const std::optional<std::wstring> line = ObjectsFileLine(entry);
        ASSERT_TRUE(line) << Bytes(entry);
        text += ToUtf8(*line);
    }
    TempFolder folder;
    WriteBytes(folder / L"objects.txt", text);
    const std::string added = AddedToAnEmptyList(folder / L"objects.txt");
    EXPECT_EQ(added, list);

    std::string again;
    for (std::size_t at = 0; at + kEntrySize <= added.size(); at += kEntrySize) {
        ObjectEntry entry;
        std::memcpy(&entry, added.data() + at, sizeof entry);
        again += ToUtf8(ObjectsFileLine(entry).value_or(L"(no line)"));
    }
    EXPECT_EQ(again, text);
}

}  // namespace
}  // namespace opcreg

// Encoding of list text in the system's ANSI code page. Each suite runs in
// the locale that gives its code page (see CMakeLists.txt).
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/win.h"
#include "registration/object_entry.h"
#include "registration/object_list.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

struct EncodeCase {
    const wchar_t* text;
    std::size_t capacity;
    std::string bytes;
};

void CheckEncoding(const std::vector<EncodeCase>& cases) {
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(EncodeAnsi(c.text, c.capacity), c.bytes) << ToUtf8(c.text) << " in " << c.capacity << " bytes";
    }
}

class CodePage1251 : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 1251u) << "run this suite with LC_ALL=ru_RU.UTF-8"; }
};

TEST_F(CodePage1251, EncodesWithBestFitAndCutsAtTheCapacity) {
    CheckEncoding({
        {L"Насос №1", 77, "\xCD\xE0\xF1\xEE\xF1 \xB9\x31"},
        {L"Ёлка ё", 77, "\xA8\xEB\xEA\xE0 \xB8"},
        {L"café", 33, "cafe"},            // best fit
        {L"泵", 33, "?"},                 // no counterpart: the default character
        {L"ЯЯЯЯ", 3, "\xDF\xDF\xDF"},     // one byte a character: the cut counts bytes
        {L"", 33, ""},
    });
    EXPECT_EQ(DecodeAnsi("\xCD\xE0\xF1\xEE\xF1 \xB9\x31"), L"Насос №1");
}

class CodePage932 : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 932u) << "run this suite with LC_ALL=ja_JP.UTF-8"; }
};

TEST_F(CodePage932, CutNeverSplitsADoubleByteCharacter) {
    const std::string pump = "\x83\x7C\x83\x93\x83\x76";  // ポンプ
    CheckEncoding({
        {L"ポンプ", 33, pump},
        {L"ポンプ", 5, "\x83\x7C\x83\x93"},  // the third character would not fit whole
        {L"aポンプ", 6, "a\x83\x7C\x83\x93"},
        {L"ｱｲｳ", 2, "\xB1\xB2"},            // half-width katakana take one byte
    });
    // 17 double-byte characters are 34 bytes: a key keeps 16 of them.
    const std::wstring seventeen(17, L'東');
    const std::string kept = EncodeAnsi(seventeen, ObjectEntry::kKeyCapacity);
    EXPECT_EQ(kept.size(), 32u);
    EXPECT_EQ(DecodeAnsi(kept), std::wstring(16, L'東'));
    EXPECT_EQ(EncodeAnsi(L"a" + seventeen, ObjectEntry::kKeyCapacity).size(), 33u);
}

TEST_F(CodePage932, KeyCutBetweenCharactersIsFoundAgainAndRemoved) {
    test::TempFolder folder;
    const std::wstring key = L"ポンプ" + std::wstring(15, L'東');  // 36 bytes
    int added = 0;
    for (int run = 0; run < 2; ++run)
        AddEntry(folder.Path(), L"タイトル", key, [&](AddOutcome o) { added += o == AddOutcome::Added; });
    EXPECT_EQ(added, 1);
    const std::string list = test::ReadBytes(folder / kListFileName);
    ASSERT_EQ(list.size(), kEntrySize);
    EXPECT_EQ(static_cast<unsigned char>(list[78]), 32);
    RemoveEntries(folder.Path(), key);
    EXPECT_EQ(test::ReadBytes(folder / kListFileName), "");
}

class CodePage1252 : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 1252u) << "run this suite with LC_ALL=C"; }
};

TEST_F(CodePage1252, CyrillicBecomesTheDefaultCharacter) {
    CheckEncoding({
        {L"Насос", 33, "?????"},
        {L"café", 33, "caf\xE9"},
    });
}

}  // namespace
}  // namespace opcreg

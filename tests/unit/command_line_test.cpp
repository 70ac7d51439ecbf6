#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

struct SplitCase {
    const wchar_t* line;
    std::vector<std::wstring> args;
};

TEST(CommandLine, SplitsByTheProgramsOwnRule) {
    const SplitCase cases[] = {
        {L"", {}},
        {L"opcreg.exe", {}},
        {L"opcreg.exe a b c", {L"a", L"b", L"c"}},
        {L"\"C:\\Program Files\\opcreg.exe\" \"Насос №1\" PUMP-1 a", {L"Насос №1", L"PUMP-1", L"a"}},
        {L"opcreg.exe a b c d", {L"a", L"b", L"c", L"d"}},
        // Tabs and other control characters separate like blanks.
        {L"opcreg.exe\ta\x01"
         L"b\r\nc",
         {L"a", L"b", L"c"}},
        // A quoted stretch may sit anywhere inside an item; quotes are dropped.
        {L"opcreg.exe a\"b c\"d e", {L"ab cd", L"e"}},
        {L"opcreg.exe a\"\"b", {L"ab"}},
        // No escape character: a backslash before a quote is an ordinary character.
        {L"opcreg.exe \"C:\\srv\\\" k d", {L"C:\\srv\\", L"k", L"d"}},
        {L"opcreg.exe a\\\"b c", {L"a\\b c"}},
        // An unterminated quote runs to the end of the line.
        {L"opcreg.exe \"a b", {L"a b"}},
        // "" at an item's start is blank space: not counted, the rest moves up.
        {L"opcreg.exe title \"\" d", {L"title", L"d"}},
        {L"opcreg.exe title \"\" key d", {L"title", L"key", L"d"}},
        {L"opcreg.exe \"\"a b", {L"a", L"b"}},
        {L"opcreg.exe \"\"\"a b\" c", {L"a b", L"c"}},
        // Counting stops at the first empty item: a lone quote at the end.
        {L"opcreg.exe a \"", {L"a"}},
        {L"opcreg.exe a \"\" ", {L"a"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << "command line: " << testing::PrintToString(std::wstring(c.line));
    }
}

// The line ends at a NUL, as the system's string does.
TEST(CommandLine, NulEndsTheLine) {
    const std::wstring line(L"opcreg.exe a\0b c", 16);
    EXPECT_EQ(SplitCommandLine(line), std::vector<std::wstring>{L"a"});
}

}  // namespace
}  // namespace opcreg

/*
 * Table checks of three text rules: the message an I/O error code turns into, the title made from
 * a program's path, and the full stop added to a message. The functions are called directly with
 * literal input, so no file or window is needed. A row that fails does not stop the rows after it.
 */
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/process.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

TEST(IoError, MessageFollowsTheCodeAndTheCodeIsKept) {
    // The last four codes have no text of their own and fall back to "I/O error" with the decimal
    // number; even 0 is treated as an error code here.
    const std::pair<unsigned long, const wchar_t*> cases[] = {
        {2, L"File not found"},      {3, L"Path not found"},       {4, L"Too many open files"},
        {5, L"File access denied"},  {100, L"Read beyond end of file"}, {101, L"Disk full"},
        {106, L"Invalid numeric input"}, {32, L"I/O error 32"},    {112, L"I/O error 112"},
        {183, L"I/O error 183"},     {0, L"I/O error 0"},
    };
    for (const auto& [code, message] : cases) {
        const IoError error(code);
        EXPECT_EQ(error.Code(), code);
        EXPECT_EQ(error.Message(), message) << code;
    }
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheRestLowerCase) {
    // Only the file name is searched for a dot, so the one in Tools.v2 does not count. The first
    // letter keeps its case: opcreg stays as it is, OPCREG becomes Opcreg.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Tools\\opcreg.exe", L"opcreg"},
        {L"C:\\Tools\\OPCREG.EXE", L"Opcreg"},
        {L"C:\\Tools.v2\\Reg.Tool.exe", L"Reg"},
        {L"Z:/tmp/OpcReg.exe", L"Opcreg"},
        {L"C:\\ПРОГРАММА.exe", L"Программа"},
        {L"C:\\noext", L"noext"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitleFromPath(path), title) << ToUtf8(path);
}

TEST(WithFullStop, AddsOneOnlyAfterACharacterAboveTheFullStop) {
    struct Case {
        const wchar_t* message;
        const wchar_t* shown;
    };
    // The last character is compared by its code with the full stop, 46: a dash is 45 and gets
    // nothing. An empty message has no last character and stays empty.
    const Case cases[] = {
        {L"File not found", L"File not found."},
        {L"Invalid data type for 'Path'", L"Invalid data type for 'Path'"},  // a quote is below "."
        {L"Done.", L"Done."},
        {L"Path/", L"Path/."},  // "/" is 47
        {L"Ends with a dash-", L"Ends with a dash-"},
        {L"Нет файла", L"Нет файла."},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(WithFullStop(c.message), c.shown);
}

}  // namespace
}  // namespace opcreg

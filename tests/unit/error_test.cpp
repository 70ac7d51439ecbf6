#include "platform/error.h"
#include "platform/process.h"
#include "platform/win.h"

#include <gtest/gtest.h>

namespace opcreg {
namespace {

TEST(IoError, MessageFollowsTheCodeAndTheCodeIsKept) {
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
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Tools\\opcreg.exe", L"opcreg"},
        {L"C:\\Tools\\OPCREG.EXE", L"Opcreg"},
        {L"C:\\Tools.v2\\Reg.Tool.exe", L"Reg"},
        {L"Z:/tmp/OpcReg.exe", L"Opcreg"},
        {L"C:\\ПРОГРАММА.exe", L"Программа"},
        {L"C:\\noext", L"noext"},
    };
    const auto lower = [](std::wstring& s) { ::CharLowerBuffW(s.data(), static_cast<DWORD>(s.size())); };
    for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitleFromPath(path, lower), title) << ToUtf8(path);
}

}  // namespace
}  // namespace opcreg

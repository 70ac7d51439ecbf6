/*
 * Sends text to a standard stream, picking the form by what the stream is connected to.
 */
#include "tools/console.h"

#include "platform/code_page.h"
#include "platform/win.h"

namespace opcreg {
namespace {

void Write(DWORD stream, const std::wstring& text) {
    HANDLE out = ::GetStdHandle(stream);
    DWORD mode, written;
    // GetConsoleMode fails for a file or pipe, which is how redirected output is told from a
    // console.
    if (::GetConsoleMode(out, &mode)) {
        ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        const std::string bytes = ToUtf8(text);
        ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

}  // namespace

void Print(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

}  // namespace opcreg

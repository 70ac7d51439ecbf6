/*
 * Turns I/O codes into messages, which the base class keeps both as UTF-16 and as UTF-8 for
 * what().
 */
#include "platform/error.h"

#include "platform/code_page.h"
#include "platform/numbers.h"
#include "platform/win.h"

namespace opcreg {

static_assert(IoError::kSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(IoError::kTimedOut == WAIT_TIMEOUT);

// Converts message_, not message, which is already moved from; this relies on message_ being
// declared before utf8_.
Error::Error(std::wstring message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

IoError::IoError(unsigned long code) : Error(IoErrorMessage(code)), code_(code) {}
// Code 5 makes the text end in " (File access denied)".
IoError::IoError(unsigned long code, const std::wstring& what)
    : Error(what + L" (" + IoErrorMessage(code) + L")"), code_(code) {}

std::wstring IoErrorMessage(unsigned long code) {
    switch (code) {
    case 2: return L"File not found";
    case 3: return L"Path not found";
    case 4: return L"Too many open files";
    case 5: return L"File access denied";
    case 100: return L"Read beyond end of file";
    case 101: return L"Disk full";
    case 102: return L"Not a claims file of this program";
    case 106: return L"Invalid numeric input";
    // Other codes show their number: 32 gives "I/O error 32".
    default: return L"I/O error " + Decimal(code);
    }
}

}  // namespace opcreg

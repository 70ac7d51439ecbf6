// The program's failures. Each carries the text the user is shown; an I/O
// error also keeps the code of the step that failed: the system's error code,
// or one of the file layer's own codes below.
#pragma once

#include <exception>
#include <string>

namespace opcreg {

class Error : public std::exception {
public:
    explicit Error(std::wstring message);
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::wstring message_;
    std::string utf8_;
};

class IoError : public Error {
public:
    static constexpr unsigned long kShortRead = 100;   // a record not read whole
    static constexpr unsigned long kShortWrite = 101;  // a record not written whole
    static constexpr unsigned long kNotClaims = 102;   // a claims file not in the form this program writes
    // The system's codes that the program raises itself.
    static constexpr unsigned long kAccessDenied = 5;       // a file that may not be written
    static constexpr unsigned long kSharingViolation = 32;  // a file in use by another process
    static constexpr unsigned long kTimedOut = 258;         // a wait that ran out

    explicit IoError(unsigned long code);
    // A failure that the code alone would not explain: what happened, then
    // the code's own text in parentheses.
    IoError(unsigned long code, const std::wstring& what);
    unsigned long Code() const noexcept { return code_; }
    // The file of the step that failed; empty where no one file did.
    const std::wstring& FilePath() const noexcept { return path_; }
    IoError&& In(std::wstring path) && {
        path_ = std::move(path);
        return std::move(*this);
    }

private:
    unsigned long code_;
    std::wstring path_;
};

// The text shown for an I/O error code.
std::wstring IoErrorMessage(unsigned long code);

}  // namespace opcreg

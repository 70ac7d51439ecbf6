// The log an installer asks opclist.exe for (--log FILE): UTF-8 lines, each
// with the local time and the process id, appended to a file that several
// calls of one installation share. A log that cannot be written is said once
// on standard error and changes nothing else: it never fails a registration
// (one that is another file of the call's is a bad call, told before).
// Lines come before the file is known to be no other file of the call's (the
// list above all): they are kept until it is opened, and go if it never is.
#pragma once

#include "platform/handle.h"

#include <string>
#include <vector>

namespace opcreg {

class RunLog {
public:
    // Opens path and writes the lines kept so far; from then on each line
    // is written as it comes.
    void Open(const std::wstring& path);
    // No file: the lines kept so far go, and later ones too.
    void Drop();
    void Line(const std::wstring& text);

private:
    void Write(const std::string& line);
    void Warn(unsigned long code);

    std::wstring path_;
    UniqueFile file_;
    bool decided_ = false;            // opened or dropped
    std::vector<std::string> kept_;  // until then
    bool warned_ = false;
};

}  // namespace opcreg

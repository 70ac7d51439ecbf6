// The log an installer asks opclist.exe for (--log FILE): UTF-8 lines, each
// with the local time and the process id, appended to a file that several
// calls of one installation share. A log that cannot be written is said once
// on standard error and changes nothing else: it never fails a registration.
#pragma once

#include "platform/handle.h"

#include <string>

namespace opcreg {

class RunLog {
public:
    // Nothing is logged until a file is opened.
    void Open(const std::wstring& path);
    void Line(const std::wstring& text);

private:
    void Warn(unsigned long code);

    std::wstring path_;
    UniqueFile file_;
    bool warned_ = false;
};

}  // namespace opcreg

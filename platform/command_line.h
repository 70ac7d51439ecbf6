// The program's own rule for splitting a command line into arguments, which
// is not the C runtime's (ProgramArguments in process.h applies it):
//  - before each item, characters 1..32 are skipped, and so is a pair of
//    double quotes at the item's start ("" alone is blank space, not an
//    empty argument);
//  - an item runs to the next character 1..32 outside double quotes; a quote
//    opens a stretch up to the next quote or the end of the line, and the
//    quotes themselves are dropped; there is no escape character;
//  - counting stops at the first empty item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace opcreg {

// The items of commandLine after the first (the program's own path).
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

}  // namespace opcreg

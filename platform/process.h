// The process as a whole: its arguments and its name as the user sees it.
// How it ends is the window toolkit's (ui/halt.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace opcreg {

// The arguments of this process, split from its command line by the
// program's own rule (SplitCommandLine in command_line.h).
std::vector<std::wstring> ProgramArguments();

// The title that captions every message box: the executable's file name
// without its folder, cut at its first ".", its first character unchanged and
// the rest in lower case.
std::wstring ApplicationTitle();
std::wstring ApplicationTitleFromPath(std::wstring_view path);

}  // namespace opcreg

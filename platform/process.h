// The process as a whole: its arguments, its name as the user sees it, and
// how it ends.
#pragma once

#include <functional>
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

// Runs before the orderly halt ends the process, most recent first: the
// window layer destroys its windows here.
void AtHalt(std::function<void()> finalise);

// The orderly halt: finalises what was registered with AtHalt, then ends the
// process with exit status 0. Callable from anywhere, inside a modal loop too.
[[noreturn]] void Halt();

// For a failure of the program's own frame, which it has no way to go on
// from: finalises as Halt does, so that no window or timer outlives it, shows
// message in a plain error box and ends the process with exit status 1.
[[noreturn]] void HaltWithFailure(const std::wstring& message);

}  // namespace opcreg

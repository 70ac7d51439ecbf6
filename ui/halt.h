// How the program ends: the orderly halt, which first finalises the window
// toolkit, from anywhere, inside a modal loop too.
#pragma once

#include <functional>
#include <string>

namespace opcreg {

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

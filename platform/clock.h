// The one clock the program's waits are timed by: milliseconds since the
// system started, which no change of the date or time moves, and pauses in
// the same unit.
#pragma once

#include <cstdint>

namespace opcreg {

std::uint64_t MillisecondsNow();
void PauseFor(std::uint64_t milliseconds);

}  // namespace opcreg

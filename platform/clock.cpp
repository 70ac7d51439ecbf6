/*
 * Wraps the system's tick count and Sleep; a pause must fit 32 bits.
 */
#include "platform/clock.h"

#include "platform/win.h"

namespace opcreg {

std::uint64_t MillisecondsNow() { return ::GetTickCount64(); }
void PauseFor(std::uint64_t milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace opcreg

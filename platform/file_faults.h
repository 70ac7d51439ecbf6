// The file layer's test seam, compiled into the test builds only: it makes
// the Nth file step from now go wrong, so that every step of an operation can
// be failed in turn, including those (a write, a flush, a close) that a
// healthy file system never fails on demand; or it runs an action just
// before the Nth step, so that another process can change a file at a chosen
// moment of an operation.
#pragma once

#include <functional>

namespace opcreg::FileFaults {

enum class Kind {
    Fail,   // the step fails with the given code
    Short,  // a read or write moves half of what was asked; other steps fail
};
// Makes the nth file step from now (1 = the next) go wrong, once.
void Arm(int nth, Kind kind = Kind::Fail, unsigned long code = 112);
// Runs action just before the nth file step from now, once.
void Before(int nth, std::function<void()> action);
void Disarm();
// Whether the armed step has been reached.
bool Fired();

}  // namespace opcreg::FileFaults

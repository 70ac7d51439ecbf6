// The file layer's test seam, compiled into the test builds only.
//
// It makes the Nth file step from now go wrong, so that every step of an
// operation can be failed in turn, including those (a write, a flush, a
// close) that a healthy file system never fails on demand; a lasting fault
// fails that step and every later one, so that what an operation does after a
// failure is failed too. It tells which step it failed, and on which file. It
// runs an action when an operation reaches a named point, so that another
// process can change a file at a chosen moment. And it shortens the retry
// schedule, so that a refusal that lasts costs a test less.
//
// The operations name their points with FileFaults::Point, which does
// nothing in the program's own build: only the file layer is built twice.
#pragma once

#ifdef OPCREG_FILE_FAULTS
#include <functional>
#include <string>
#endif

namespace opcreg {

// A named moment of an operation. Points are constants of the code that
// reaches them, so a test names one that exists.
struct FaultPoint {
    const char* name;
};

namespace FileFaults {

#ifdef OPCREG_FILE_FAULTS

enum class Kind {
    Fail,         // the step fails with the given code
    Short,        // a read or write moves half of what was asked; other steps fail
    FailLasting,  // the step and every later one fail with the given code
};
// Makes the nth file step from now (1 = the next) go wrong.
void Arm(int nth, Kind kind = Kind::Fail, unsigned long code = 112);
// Runs action when an operation reaches point, once: the first time, or the
// nth time. Several points may be armed at once.
void At(FaultPoint point, std::function<void()> action, int nth = 1);
// By name, for a point named on a command line.
void At(const std::string& name, std::function<void()> action, int nth = 1);
// Clears every fault and point and restores the retry schedule.
void Disarm();
// Whether the armed step, and every armed point, has been reached.
bool Fired();
// The step the armed fault met first: what it did ("open", "read", "write",
// "append", "size", "seek", "set size", "flush", "close", "move", "check",
// "link", "delete", "id"), the file, and the last point the operation had
// reached since the fault was armed; empty before.
struct Step {
    std::string call;
    std::wstring path;
    std::string after;
};
Step FailedStep();
// The retry schedule's time in all, for the tests that meet a lasting refusal.
void SetRetryBudget(unsigned long ms);
unsigned long RetryBudget();

#endif

// An operation has reached point.
void Point(FaultPoint point);

}  // namespace FileFaults
}  // namespace opcreg

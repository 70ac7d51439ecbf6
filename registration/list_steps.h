// The steps of the list's two operations, in the order they come, each by the
// point where a test may step in (reached just before the step). Only the
// names ship: what each step does, how it meets a refusal and what a failure
// there leaves is kept beside the tests (tests/unit/list_step_prose.h), which
// hold it to the list-file guide's table and to this list: the programs have
// no use for it.
#pragma once

#include "platform/file_faults.h"

#include <string_view>

namespace opcreg::ListSteps {

// Both operations begin with it, under the lock.
inline constexpr FaultPoint kCarryOver{"before the carry-over"};

inline constexpr FaultPoint kAddOpens{"before the add opens the list"};
inline constexpr FaultPoint kAddReads{"while the add reads the list"};
inline constexpr FaultPoint kAddLooks{"at the add's last look"};
inline constexpr FaultPoint kFragmentWait{"during the fragment wait"};
inline constexpr FaultPoint kAddWrites{"before the add writes"};
inline constexpr FaultPoint kMend{"while an off-grid add is mended"};
inline constexpr FaultPoint kReadBack{"before the read-back"};
inline constexpr FaultPoint kReadAgain{"while the add reads back again"};
inline constexpr FaultPoint kAddCloses{"before the add closes the list"};

inline constexpr FaultPoint kRemovalOpens{"before the removal opens the list"};
inline constexpr FaultPoint kRemovalMakesTheCopy{"before temp.tmp is made"};
inline constexpr FaultPoint kRemovalCopies{"while the removal copies the list"};
inline constexpr FaultPoint kRemovalChecksTheCopy{"after the flush"};
inline constexpr FaultPoint kSecondName{"before the second name"};
inline constexpr FaultPoint kMove{"before the move"};
inline constexpr FaultPoint kPutBack{"after the move"};
inline constexpr FaultPoint kDropSecondName{"before the second name goes"};

inline constexpr const FaultPoint* kAll[] = {
    &kCarryOver,    &kAddOpens,   &kAddReads,   &kAddLooks,           &kFragmentWait,
    &kAddWrites,    &kMend,       &kReadBack,   &kReadAgain,          &kAddCloses,          &kRemovalOpens,
    &kRemovalMakesTheCopy,        &kRemovalCopies,                    &kRemovalChecksTheCopy,
    &kSecondName,   &kMove,       &kPutBack,    &kDropSecondName,
};

// The point named name, or null.
inline const FaultPoint* Named(std::string_view name) {
    for (const FaultPoint* point : kAll)
        if (name == point->name) return point;
    return nullptr;
}

}  // namespace opcreg::ListSteps

// The steps of the list's two operations, in the order they come: the point
// where a test may step in (reached just before the step), what the step
// does, how it meets a refusal by another process, and what a failure there
// leaves. The list-file guide shows this table as it stands here; a test
// holds the two together.
#pragma once

#include "platform/file_faults.h"

#include <iterator>
#include <string_view>

namespace opcreg::ListSteps {

struct Step {
    FaultPoint point;
    const char* does;
    const char* retry;
    const char* failure;  // what a failure there leaves
};

inline constexpr const char* kWaited = "waited out, about 2 s";
inline constexpr const char* kNoRetry = "none";

// Both operations begin with it, under the lock.
inline constexpr Step kCarryOver{
    {"before the carry-over"},
    "puts back what a killed removal left under a second name: the entries past the end its name gives go to the "
    "list's end, then the name goes",
    kWaited,
    "the list and the name as they were"};

inline constexpr Step kAddOpens{
    {"before the add opens the list"}, "opens the list, or creates it empty", kWaited,
    "nothing changed; a list it created is deleted again"};
inline constexpr Step kAddReads{
    {"while the add reads the list"}, "reads the list to its end, a block at a time (the point: after the first block)",
    kNoRetry, "the list as it was"};
inline constexpr Step kAddLooks{
    {"at the add's last look"},
    "reads the entries that came since, and waits for a trailing fragment to become an entry or be found dead",
    kNoRetry, "the list as it was"};
inline constexpr Step kFragmentWait{
    {"during the fragment wait"},
    "every 5 ms: a fragment that grows or whose list another process holds is waited for up to 2 s after it last "
    "grew, any other for 100 ms",
    "reopens the list, waited out", "the list as it was"};
inline constexpr Step kAddWrites{
    {"before the add writes"},
    "appends the new entries at the list's end as it is at that moment, or writes them over a dead fragment",
    kNoRetry, "the list as it was: its bytes cut off again, a fragment written back"};
inline constexpr Step kMend{
    {"while an off-grid add is mended"},
    "where the new entries landed after a piece of another writer's entry, looks every 1 ms until that entry's rest "
    "comes: after them, the entry and then them are written again in order; over their start, what is left of them "
    "is taken out and what the writer appended since moved down over it, and they are written again; no rest, as "
    "for a dead fragment, they go over the piece",
    "waits as for a fragment, 4 s in all", "the list as it was, where the new entries are still whole and last"};
inline constexpr Step kReadBack{
    {"before the read-back"},
    "reads the entries written back (an add's, or a removal's put back); where another process wrote over them they "
    "are written again at the end",
    "again, for about 2 s", "the list as it was, but entries that landed whole stay"};
inline constexpr Step kAddCloses{
    {"before the add closes the list"}, "reports the outcome, then closes the list", kNoRetry,
    "the new entries, reported; the close's error is raised"};

inline constexpr Step kRemovalOpens{
    {"before the removal opens the list"}, "opens the list, which must exist", kWaited, "nothing changed"};
inline constexpr Step kRemovalMakesTheCopy{
    {"before temp.tmp is made"}, "makes temp.tmp, replacing any file of that name", kWaited,
    "the list unchanged, no temp.tmp"};
inline constexpr Step kRemovalCopies{
    {"while the removal copies the list"},
    "copies the kept entries to temp.tmp, a block at a time (the point: after the first block)", kNoRetry,
    "the list unchanged, no temp.tmp"};
inline constexpr Step kRemovalChecksTheCopy{
    {"after the flush"},
    "flushes temp.tmp, then looks again: what came is copied too, and a copy whose entries moved is made again, "
    "5 copies at most",
    kNoRetry, "the list unchanged, no temp.tmp; after the 5th copy, I/O error 32"};
inline constexpr Step kSecondName{
    {"before the second name"},
    "checks that nothing holds the list, and gives it a second name that carries the copy's end",
    "on refusal, the next attempt copies what came first; waited out", "the list unchanged, no file of its own"};
inline constexpr Step kMove{
    {"before the move"}, "moves temp.tmp over the list in one step", "as the step before",
    "the list unchanged; the second name goes once its holder lets go"};
inline constexpr Step kPutBack{
    {"after the move"}, "appends what the old list received past the copy's end, as an add does", kWaited,
    "the new list; the second name stays, and the next operation puts those entries back"};
inline constexpr Step kDropSecondName{
    {"before the second name goes"}, "deletes the second name", kWaited,
    "the new list; a name left is put back from, which finds nothing to add"};

inline constexpr const Step* kAll[] = {
    &kCarryOver,     &kAddOpens,     &kAddReads,       &kAddLooks,     &kFragmentWait,
    &kAddWrites,     &kMend,         &kReadBack, &kAddCloses,      &kRemovalOpens, &kRemovalMakesTheCopy,
    &kRemovalCopies, &kRemovalChecksTheCopy, &kSecondName, &kMove,      &kPutBack,
    &kDropSecondName,
};

// The step whose point is named name, or null.
inline const Step* Named(std::string_view name) {
    for (const Step* step : kAll)
        if (name == step->point.name) return step;
    return nullptr;
}

}  // namespace opcreg::ListSteps

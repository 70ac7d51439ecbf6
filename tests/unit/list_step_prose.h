// What each step of the list's two operations does, how it meets a refusal by
// another process, and what a failure there leaves: the list-file guide's
// table of steps, row for row, in the order of ListSteps::kAll. The programs
// ship only the points (registration/list_steps.h); the text lives here, where
// a test holds it to those points and to the guide.
#pragma once

#include "registration/list_steps.h"

namespace opcreg::test {

// Pairs each named point of an add or a removal with three texts, so that a reader can look up by
// point what the step does, how it takes a refusal and what state a failure leaves. The table
// below is plain constant data: nothing here runs or changes a list. The members are filled by
// position, and the three texts share one type, so two of them swapped would still compile and
// only read wrong.
struct StepProse {
    // The row's key, held as the ListSteps constant itself and not as a copied name, so a point
    // removed or renamed there stops this header from compiling.
    FaultPoint point;
    // Where the text says "the point:", the step is a loop and the point is reached inside it: for
    // kAddReads, after the first block and not before the read.
    const char* does;
    // Covers another process's refusal only, or the wait that stands in its place; other errors
    // belong to the failure text.
    const char* retry;
    const char* failure;  // what a failure there leaves
};

// Shared by the rows whose whole answer is this wait; a row with more to say, such as kCarryOver,
// spells out its own text.
inline constexpr const char* kWaited = "waited out, about 2 s";
// A word and not a null pointer, so these rows too have text to show or compare.
inline constexpr const char* kNoRetry = "none";

// Row order carries meaning: kMove's "as the step before" points at kSecondName, so a row put
// between them would change what it says. kMove also divides the removal's failures: up to it the
// list is unchanged, after it the new list stands. Adjacent literals join with nothing between
// them, so each broken line needs its own space at the end, and a comma lost between two literal
// texts would merge them, shift the rest and leave failure null without an error.
inline constexpr StepProse kStepProse[] = {
    {ListSteps::kCarryOver,
     "puts back what a killed removal left under a second name made for the list as it is: the entries past the end "
     "its name gives go to the list's end, then the name goes, or is emptied past that end; any other file of that "
     "shape is left as it is",
     "reading the name waited out, about 2 s; deleting it not waited for", "the list and the name as they were"},

    {ListSteps::kAddOpens, "opens the list, or creates it empty", kWaited,
     "nothing changed; a list it created is deleted again"},
    {ListSteps::kAddReads, "reads the list to its end, a block at a time (the point: after the first block)",
     kNoRetry, "the list as it was"},
    {ListSteps::kAddLooks,
     "reads the entries that came since, and waits for a trailing fragment to become an entry or be found dead",
     kNoRetry, "the list as it was"},
    {ListSteps::kFragmentWait,
     "every 5 ms: a fragment that grows or whose list another process holds is waited for up to 2 s after it last "
     "grew, any other for 100 ms",
     "reopens the list, waited out", "the list as it was"},
    {ListSteps::kAddWrites,
     "appends the new entries at the list's end as it is at that moment, or writes them over a dead fragment",
     kNoRetry, "the list as it was: its bytes cut off again, a fragment written back"},
    {ListSteps::kMend,
     "where the new entries landed after a piece of another writer's entry, looks every 1 ms until that entry's rest "
     "comes: after them, the entry and then them are written again in order; over their start, what is left of them "
     "is taken out and what the writer appended since moved down over it, and they are written again; no rest, as "
     "for a dead fragment, they go over the piece",
     "waits as for a fragment, 4 s in all", "the list as it was, where the new entries are still whole and last"},
    {ListSteps::kReadBack,
     "reads the entries written back (an add's, or a removal's put back); where another process wrote over them, "
     "or a mend took them out, the add looks again and they are written again at the end",
     "again, for about 2 s", "the list as it was, but entries that landed whole stay"},
    {ListSteps::kReadAgain,
     "while another process holds the list, reads the new entries again for 20 ms: a writer that found the end "
     "before they landed writes over their start a moment later; its rest decides, as in the mend, and they are "
     "written again; a piece that stays alone over their start, their key still under it, is dead, and they go over "
     "it",
     "waits as for a fragment, 4 s in all", "the list as it was, but entries that landed whole stay"},
    {ListSteps::kAddCloses, "reports the outcome, then closes the list", kNoRetry,
     "the new entries, reported; the close's error is raised"},

    {ListSteps::kRemovalOpens, "opens the list, which must exist", kWaited, "nothing changed"},
    {ListSteps::kRemovalMakesTheCopy, "makes temp.tmp, held by it alone until moved or gone, replacing any file of that name; one another process holds is a refusal", kWaited,
     "the list unchanged, no temp.tmp"},
    {ListSteps::kRemovalCopies,
     "copies the kept entries to temp.tmp, a block at a time (the point: after the first block)", kNoRetry,
     "the list unchanged, no temp.tmp"},
    {ListSteps::kRemovalChecksTheCopy,
     "flushes what temp.tmp received, then looks again: what came is copied too, and a copy whose entries moved "
     "is made again, 5 copies at most",
     kNoRetry, "the list unchanged, no temp.tmp; after the 5th copy, I/O error 32"},
    {ListSteps::kSecondName,
     "checks that nothing holds the list, and gives it a second name that carries temp.tmp's file index and the "
     "copy's end",
     "on refusal, the next attempt, 1 ms later, copies what came first; waited out",
     "the list unchanged, no file of its own"},
    {ListSteps::kMove, "moves temp.tmp over the list in one step", "as the step before",
     "the list unchanged; the second name goes once its holder lets go"},
    {ListSteps::kPutBack, "appends what the old list received past the copy's end, as an add does", kWaited,
     "the new list; the second name stays, and the next operation puts those entries back"},
    {ListSteps::kDropSecondName, "deletes the second name, or where that fails empties it past the copy's end",
     kWaited, "the new list, done; a name left is said, and put back from, which finds nothing to add"},
};

}  // namespace opcreg::test

#!/usr/bin/env bash
# The 32-bit programs run as a user's machine runs them, under Wine's 32-bit
# half, which an emulator runs here (scripts/wine32-session), in a 32-bit
# prefix of their own: the unit tests in one process, then an add and a
# removal by opcreg.exe (what its window showed, and the list's bytes) and the
# same by opclist.exe --add and --remove.
#   $1 the source tree, $2 the build tree (the prefix goes there),
#   $3 unit_tests.exe, $4 opcreg.exe, $5 opclist.exe, $6 opcwatch.exe
# Exit status 77 means skipped: this machine cannot run the 32-bit Wine (the
# reason is printed).
set -euo pipefail
source_dir=$1
build=$2
unit_tests=$3
opcreg=$4
opclist=$5
opcwatch=$6
source "$source_dir/scripts/name-failures"

started=$SECONDS
set_up=""
[ -f "$build/wineprefix/system.reg" ] || set_up=", setting up its new prefix"
status=0
# A screen of its own, not the 64-bit run's, which scripts/test keeps up: the
# 32-bit windows are then the only ones on it, whatever the 64-bit run left.
unset DISPLAY
source "$source_dir/scripts/wine32-session" "$build/wineprefix" || status=$?
[ $status = 0 ] || exit $status
echo "the 32-bit Wine session took $((SECONDS - started)) s$set_up"

# The cases that start child processes are left to the 64-bit run: each child
# is a start of the emulated Wine (2 to 4 s), which made the unit tests take
# 307 s instead of 14, and those that start eight side by side spend a third
# of their 60 s bounds. What they add, processes meeting at one list, drives
# the same list code these cases run. The code-page suites of other locales
# each need a process of their own; the full-disk ones, the 64-bit run's
# small disk.
with_children='BesideAServer.*:ObjectList.Concurrent*:ObjectList.LockAbandonedByADeadInstanceIsTakenOver'
with_children+=':ObjectList.RemovalsGetThroughWhileTheServerPollsTheList:ObjectList.LockWaitIsBoundedAndSaysWhy'
with_children+=':ObjectList.InstancesQueuedBehindASlowOneAllGetTheirTurn'
work=$(mktemp -d)
trap 'rm -rf "$work"; wine_session_end' EXIT

# Under this emulator a process with more than one thread may find one of its
# threads taking another's place (docs/development.md, The 32-bit run), and a
# 32-bit process dies now and then of a fault that is the emulator's (seen
# here: Wine's own services in most prefix set-ups, opcwatch with opcreg.exe a
# few times in a hundred), which Wine reports as an illegal instruction, as it
# does the program's own. A step (a function whose Wine programs write to
# $work/said) whose process died so runs again from the same start, twice at
# most, saying what it said: a fault of the program's own comes back each
# time. The step is judged on its last run. So does one whose process hung
# waiting for Wine's server, which the emulator has also done. $again is what
# makes a step run again.
hung='emulated process hung'
again="wine: Unhandled|stack smashing detected|wine client error|qemu: uncaught target signal|$hung"
step() {
    local run
    for run in 1 2 3; do
        "$@" || true
        grep -qE "$again" "$work/said" && [ $run != 3 ] || return 0
        echo "a process died of a fault or hung in: $*; once more. It said:"
        tr -d '\r' <"$work/said" | grep -v '^\[ ' | sed 's/^/    /'
    done
}

# Runs a Wine program for at most $1 seconds, its output to $work/said (a
# file: a helper process Wine starts meanwhile would hold a pipe); a run cut
# off there says so.
emulated() {
    local seconds=$1 status=0
    shift
    timeout "$seconds" wine "$@" >"$work/said" 2>&1 </dev/null || status=$?
    [ $status != 124 ] || echo "emulated process hung: ended after $seconds s" >>"$work/said"
    return $status
}

started=$SECONDS
run_unit_tests() {
    unit_status=0
    # About 15 s when all is well.
    emulated 300 "$unit_tests" --gtest_filter="-$with_children:CodePage932.*:CodePage1252.*:FullDisk.*" ||
        unit_status=$?
}
# The unit tests run as one thread, where the emulator's faults were not seen
# (none in 29 runs): a fault there is taken for the tests' own and fails the
# run at once; only a hang runs them again.
again=$hung step run_unit_tests
tr -d '\r' <"$work/said"
echo "the unit tests took $((SECONDS - started)) s"
[ $unit_status = 0 ] || { echo "FAIL: the unit tests ended with status $unit_status"; exit 1; }

source "$source_dir/scripts/server-key"
windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
source "$source_dir/tests/support/record.sh"
expect_list() {  # the expected bytes' file, what
    cmp -s "$list" "$1" || fail "$2: the list differs from the expected one ($(od -c "$list" | head -3))"
}

started=$SECONDS
server=$work/server
list=$server/prop.izs
mkdir -p "$server"
wine reg add "$server_key" /v Path /t REG_SZ /d "$(windows_path "$server")\\" /f >/dev/null
trap 'wine reg delete "$server_key" /f >/dev/null 2>&1 || true; rm -rf "$work"; wine_session_end' EXIT
record 'Насос №1' PUMP-1 >"$work/pump.izs"
record 'Задвижка №2' VALVE-2 >"$work/valve.izs"
: >"$work/empty.izs"

# opcreg.exe as an installer starts it, on the list in file $1: the window's
# text tells the outcome.
run_opcreg() {  # the list to start from, mode
    cp "$1" "$list"
    emulated 120 "$opcwatch" "$(windows_path "$opcreg")" 'Насос №1' PUMP-1 "$2"
}
shown() {  # the text the window must show, what
    tr -d '\r' <"$work/said" >"$work/seen"
    grep -qxF "window \"SALVENTA\": $1" "$work/seen" && grep -q '^ended with exit status 0 ' "$work/seen" ||
        fail "$2: opcreg.exe showed: $(cat "$work/seen")"
}
step run_opcreg "$work/empty.izs" a
shown 'Насос №1 | PUMP-1: З' 'the add'
expect_list "$work/pump.izs" 'the add by opcreg.exe'
step run_opcreg "$work/pump.izs" d
shown 'Насос №1 | PUMP-1: Д' 'the removal'
expect_list "$work/empty.izs" 'the removal by opcreg.exe'

# opclist.exe's console form: silent, status 0, the same bytes.
run_opclist() {  # the list to start from, arguments...
    cp "$1" "$list"
    shift
    opclist_status=0
    emulated 120 "$opclist" "$@" || opclist_status=$?
}
silent() {  # what
    [ $opclist_status = 0 ] && [ ! -s "$work/said" ] || fail "$1: status $opclist_status, said: $(cat "$work/said")"
}
step run_opclist "$work/empty.izs" --add 'Задвижка №2' VALVE-2
silent 'opclist.exe --add'
expect_list "$work/valve.izs" 'the add by opclist.exe'
step run_opclist "$work/valve.izs" --remove VALVE-2
silent 'opclist.exe --remove'
expect_list "$work/empty.izs" 'the removal by opclist.exe'
echo "the adds and removals took $((SECONDS - started)) s"
echo "PASS"

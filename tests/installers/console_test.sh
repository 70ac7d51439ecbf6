#!/usr/bin/env bash
# opclist.exe's console form as a script drives it: each call's exit status,
# what it says on which stream, and the list's bytes, which this test writes
# itself (its own record writer: an independent check of the stored form).
source "$(dirname "$0")/common.sh"

server=$work/server
out=$work/out
err=$work/err
list=$server/prop.izs

# Runs opclist.exe with the given arguments; sets $status, $out and $err.
run() {
    status=0
    wine "$opclist" "$@" >"$out" 2>"$err" || status=$?
    tr -d '\r' <"$out" >"$out.lf" && mv "$out.lf" "$out"
    tr -d '\r' <"$err" >"$err.lf" && mv "$err.lf" "$err"
}
expect() {  # status, stdout (exactly), a text stderr must hold ('' for none), what
    [ "$status" = "$1" ] || fail "$4: exit status $status, expected $1 (stderr: $(cat "$err"))"
    [ "$(cat "$out")" = "$2" ] || fail "$4: standard output was '$(cat "$out")', expected '$2'"
    if [ -z "$3" ]; then
        [ ! -s "$err" ] || fail "$4: standard error was '$(cat "$err")', expected nothing"
    else
        grep -qF -- "$3" "$err" || fail "$4: standard error '$(cat "$err")' does not say '$3'"
    fi
}
expect_list() {  # the list's bytes, what
    cmp -s "$list" "$1" || fail "$2: the list differs from the expected one"
}

# Without a server no change can be done, and nothing is written anywhere.
remove_server
run --add 'Насос №1' PUMP-1;  expect 2 '' 'the server is not installed' 'add without a server'
run --remove PUMP-1;          expect 2 '' 'the server is not installed' 'remove without a server'
[ ! -e "$list" ] || fail "a list was written without a server"

install_server "$server"
record 'Насос №1' PUMP-1 >"$work/one.izs"
record 'Задвижка №2' VALVE-2 >"$work/two.izs"
cat "$work/one.izs" "$work/two.izs" >"$work/both.izs"

# One object at a time: 0 whenever the list ends as asked, silent unless
# asked to tell.
run --add 'Насос №1' PUMP-1;              expect 0 '' '' 'first add';          expect_list "$work/one.izs" 'first add'
run --add 'Насос №1' PUMP-1 --verbose;    expect 0 'PUMP-1: already listed' '' 'second add'
expect_list "$work/one.izs" 'second add'
run -v --add 'Задвижка №2' VALVE-2;       expect 0 'VALVE-2: added' '' 'add of another'
expect_list "$work/both.izs" 'add of another'
run --remove VALVE-2 -v;                  expect 0 'VALVE-2: removed 1' '' 'removal'
expect_list "$work/one.izs" 'removal'
run --remove VALVE-2 -v;                  expect 0 'VALVE-2: not listed' '' 'removal of an unlisted key'
expect_list "$work/one.izs" 'removal of an unlisted key'
run --has PUMP-1;                         expect 0 '' '' 'has after the adds'

# A server folder named on the command line: a missing list is an empty one.
other=$work/other
mkdir -p "$other"
run --remove PUMP-1 "$(winpath "$other")"; expect 0 '' '' 'removal from a folder without a list'
[ ! -e "$other/prop.izs" ] || fail "a removal created a list"
run --add 'Насос №1' PUMP-1 "$(winpath "$other")"; expect 0 '' '' 'add to a named folder'
cmp -s "$other/prop.izs" "$work/one.izs" || fail "add to a named folder: wrong list"

# Command lines that cannot be right: the usage on standard error, status 2.
for bad in '--add OnlyTitle' '--remove' '--frobnicate' '--add-all' '--has A --remove B' '--export -v'; do
    # shellcheck disable=SC2086
    run $bad; expect 2 '' 'usage: opclist' "the command line '$bad'"
done
run --add '' KEY;  expect 2 '' 'needs more arguments' 'an empty title ("" alone is no argument)'
run --help;        [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" && [ ! -s "$err" ] || fail "--help"
run '/?';          [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" || fail "/?"
run -h;            [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" || fail "-h"
run --version;     [ "$status" = 0 ] && grep -qE '^opclist [0-9]+\.[0-9]+\.[0-9]+$' "$out" || fail "--version: $(cat "$out")"

# Many objects in one call, from a UTF-8 file with a byte-order mark, CRLF
# line ends, a blank line and a key given twice.
printf '\xEF\xBB\xBF%s\r\n\r\n%s\r\n%s\r\n%s\n' \
    $'Насос №1\tPUMP-1' $'Задвижка №2\tVALVE-2' $'Датчик давления P-3\tPT-3' $'Повтор\tPT-3' >"$work/objects.txt"
record 'Датчик давления P-3' PT-3 >"$work/three.izs"
cat "$work/one.izs" "$work/two.izs" "$work/three.izs" >"$work/all.izs"
run --add-all "$(winpath "$work/objects.txt")" -v
expect 0 $'PUMP-1: already listed\nVALVE-2: added\nPT-3: added' '' 'add-all'
expect_list "$work/all.izs" 'add-all'

# A malformed line stops the whole call before anything is written.
printf '%s\n%s\n%s\n' $'Новый\tNEW-1' 'no tab here' $'Ещё\tNEW-2' >"$work/bad.txt"
run --add-all "$(winpath "$work/bad.txt")";    expect 2 '' 'line 2' 'add-all of a malformed file'
expect_list "$work/all.izs" 'add-all of a malformed file'
printf '%s\n%s\n' $'Новый\tNEW-1' $'\tNEW-2' >"$work/bad.txt"
run --remove-all "$(winpath "$work/bad.txt")"; expect 2 '' 'line 2' 'remove-all of a malformed file'
printf 'Title\tKEY\n\xff\xfe\tX\n' >"$work/bad.txt"
run --add-all "$(winpath "$work/bad.txt")";    expect 2 '' 'line 2' 'add-all of a file that is not UTF-8'
expect_list "$work/all.izs" 'a file that is not UTF-8'

# The export is such a file: added to an empty list it gives the same list.
run --export;  expect 0 "$(printf '%s\n%s\n%s' $'Насос №1\tPUMP-1' $'Задвижка №2\tVALVE-2' $'Датчик давления P-3\tPT-3')" '' 'export'
wine "$opclist" --export >"$work/exported.txt" 2>/dev/null
grep -c $'\r$' "$work/exported.txt" | grep -qx 3 || fail "the export's lines do not end in CRLF"
empty=$work/empty
mkdir -p "$empty"
run --add-all "$(winpath "$work/exported.txt")" "$(winpath "$empty")"; expect 0 '' '' 'add-all of the export'
cmp -s "$empty/prop.izs" "$work/all.izs" || fail "the export added to an empty list gives another list"

# The uninstaller hands the same file back: one copy of the list removes all.
run --remove-all "$(winpath "$work/objects.txt")" --verbose
expect 0 $'PUMP-1: removed 1\nVALVE-2: removed 1\nPT-3: removed 1' '' 'remove-all'
[ ! -s "$list" ] || fail "remove-all left entries"
[ ! -e "$server/temp.tmp" ] && ! compgen -G "$server/prop.izs.opcreg-old*" >/dev/null || fail "remove-all left a file of its own"
echo "PASS"

#!/usr/bin/env bash
# opclist.exe's console form as a script drives it: each call's exit status,
# what it says on which stream, and the list's bytes, which this test writes
# itself (its own record writer: an independent check of the stored form).
# Statuses: 0 done, 1 a "no" (--has, --dry-run), 2 a wrong command line or
# objects file, 3 no server, 4 the list in use, 5 another failure.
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

# Without a server no change can be done, and nothing is written anywhere;
# the reason names the key and value read. A Path of the wrong type is
# another failure, not a missing server.
key_named="HKEY_CURRENT_USER\\${server_key#HKCU\\}"
remove_server
run --add 'Насос №1' PUMP-1;  expect 3 '' "the server is not installed for this user: $key_named" 'add without a server'
run --remove PUMP-1;          expect 3 '' 'the server is not installed' 'remove without a server'
run --has PUMP-1;             expect 3 '' 'the server is not installed' 'has without a server'
wine reg add "$server_key" /v Other /t REG_SZ /d x /f >/dev/null
run --add 'Насос №1' PUMP-1;  expect 3 '' "$key_named has no value Path" 'add with a key but no Path'
wine reg add "$server_key" /v Path /t REG_DWORD /d 1 /f >/dev/null
run --add 'Насос №1' PUMP-1;  expect 5 '' 'Path' 'add with a Path that is no string'
remove_server
[ ! -e "$list" ] || fail "a list was written without a server"

install_server "$server"
record 'Насос №1' PUMP-1 >"$work/one.izs"
record 'Задвижка №2' VALVE-2 >"$work/two.izs"
cat "$work/one.izs" "$work/two.izs" >"$work/both.izs"

# One object at a time: 0 whenever the list ends as asked, silent unless
# asked to tell.
run --add 'Насос №1' PUMP-1;              expect 0 '' '' 'first add';          expect_list "$work/one.izs" 'first add'
run --add 'Насос №1' PUMP-1 --verbose;    expect 0 $'PUMP-1: already listed\nin all: 0 added, 1 already listed, 0 entries removed, 0 not listed, 0 stored otherwise' '' 'second add'
expect_list "$work/one.izs" 'second add'
run -v --add 'Задвижка №2' VALVE-2;       expect 0 $'VALVE-2: added\nin all: 1 added, 0 already listed, 0 entries removed, 0 not listed, 0 stored otherwise' '' 'add of another'
expect_list "$work/both.izs" 'add of another'
run --remove VALVE-2 -v;                  expect 0 $'VALVE-2: removed 1\nin all: 0 added, 0 already listed, 1 entries removed, 0 not listed, 0 stored otherwise' '' 'removal'
expect_list "$work/one.izs" 'removal'
run --remove VALVE-2 -v;                  expect 0 $'VALVE-2: not listed\nin all: 0 added, 0 already listed, 0 entries removed, 1 not listed, 0 stored otherwise' '' 'removal of an unlisted key'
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
for bad in '--add OnlyTitle' '--remove' '--frobnicate' '--add-all' '--has A --remove B' '--export -v' \
           '--add T K --wait 31' '--remove K --wait x' '--undo'; do
    # shellcheck disable=SC2086
    run $bad; expect 2 '' 'usage: opclist' "the command line '$bad'"
done
run --add '' KEY;  expect 2 '' 'needs more arguments' 'an empty title ("" alone is no argument)'
run --help;        [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" && [ ! -s "$err" ] || fail "--help"
run '/?';          [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" || fail "/?"
run -h;            [ "$status" = 0 ] && grep -q 'usage: opclist' "$out" || fail "-h"
run --version;     [ "$status" = 0 ] && grep -qE '^opclist [0-9]+\.[0-9]+\.[0-9]+$' "$out" || fail "--version: $(cat "$out")"

# Many objects in one call, from a UTF-8 file with a byte-order mark, CRLF
# line ends, a blank line and an object given twice.
printf '\xEF\xBB\xBF%s\r\n\r\n%s\r\n%s\r\n%s\n' \
    $'Насос №1\tPUMP-1' $'Задвижка №2\tVALVE-2' $'Датчик давления P-3\tPT-3' $'Датчик давления P-3\tPT-3' \
    >"$work/objects.txt"
record 'Датчик давления P-3' PT-3 >"$work/three.izs"
cat "$work/one.izs" "$work/two.izs" "$work/three.izs" >"$work/all.izs"
run --add-all "$(winpath "$work/objects.txt")" -v
expect 0 $'PUMP-1: already listed\nVALVE-2: added\nPT-3: added\nin all: 2 added, 1 already listed, 0 entries removed, 0 not listed, 0 stored otherwise' '' 'add-all'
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

# A dry run changes nothing and says what would happen: status 0 where
# nothing would change, 1 where something would.
cp "$list" "$work/before-dry.izs"
cat "$work/one.izs" "$work/one.izs" >"$work/twice.izs"
printf '%s\n%s\n' $'Насос №1\tPUMP-1' $'Новый\tNEW-1' >"$work/dry.txt"
dry() {  # status, standard output, arguments
    local want=$1 said=$2
    shift 2
    run "$@" --dry-run;  expect "$want" "$said" '' "dry run of $*"
    expect_list "$work/before-dry.izs" "dry run of $*"
}
dry 0 $'PUMP-1: already listed\nin all, were it done: 0 added, 1 already listed, 0 entries removed, 0 not listed, 0 stored otherwise'  --add 'Насос №1' PUMP-1
dry 1 $'NEW-1: would be added\nin all, were it done: 1 added, 0 already listed, 0 entries removed, 0 not listed, 0 stored otherwise'   --add 'Новый' NEW-1
dry 0 $'NEW-1: not listed\nin all, were it done: 0 added, 0 already listed, 0 entries removed, 1 not listed, 0 stored otherwise'       --remove NEW-1
dry 1 $'PUMP-1: already listed\nNEW-1: would be added\nin all, were it done: 1 added, 1 already listed, 0 entries removed, 0 not listed, 0 stored otherwise' --add-all "$(winpath "$work/dry.txt")"
cp "$work/twice.izs" "$work/twice-list.izs"
run --remove PUMP-1 --dry-run "$(winpath "$work/twice-list.izs")"
expect 1 $'PUMP-1: would be removed (2 entries)\nin all, were it done: 0 added, 0 already listed, 2 entries removed, 0 not listed, 0 stored otherwise' '' 'dry run of a removal'
cmp -s "$work/twice-list.izs" "$work/twice.izs" || fail "a dry run of a removal changed the list"

# --record keeps what this call claimed anew for the installation (added,
# or found listed), and only that; --undo takes back what that installation
# listed, so an object listed before survives, and deletes the record. A
# missing record is nothing added; a record that cannot be written stops
# the call before anything changes.
undo_list=$work/undo.izs
cp "$work/one.izs" "$undo_list"
rec=$work/added.txt
run --add-all "$(winpath "$work/objects.txt")" --record "$(winpath "$rec")" "$(winpath "$undo_list")"
expect 0 '' '' 'add-all with a record'
printf '%s\r\n%s\r\n%s\r\n' $'Насос №1\tPUMP-1' $'Задвижка №2\tVALVE-2' $'Датчик давления P-3\tPT-3' | cmp -s - "$rec" ||
    fail "the record does not hold exactly the objects claimed anew: $(od -c "$rec" | head -5)"
cmp -s "$undo_list" "$work/all.izs" || fail "add-all with a record: wrong list"
run --undo "$(winpath "$rec")" "$(winpath "$undo_list")" -v
expect 0 $'PT-3: removed 1\nPUMP-1: kept: listed before this installation, not by one that keeps a record\nVALVE-2: removed 1\nin all: 0 added, 0 already listed, 2 entries removed, 0 not listed, 0 stored otherwise' '' 'undo'
cmp -s "$undo_list" "$work/one.izs" || fail "undo did not leave the list as it was before the add"
[ ! -e "$rec" ] || fail "undo left its record"
run --undo "$(winpath "$rec")" "$(winpath "$undo_list")";  expect 0 '' '' 'undo of a missing record'
mkdir "$work/folder.txt"
run --add 'Новый' NEW-1 --record "$(winpath "$work/folder.txt")" "$(winpath "$undo_list")"
expect 5 '' 'folder.txt' 'a record that cannot be written'
cmp -s "$undo_list" "$work/one.izs" || fail "an add whose record cannot be written changed the list"

# Text the code page alters is told, and stored as opcreg.exe stores it: a
# character 1251 lacks as "?", a key cut at 33 bytes.
long_key=KEY-0123456789-0123456789-0123456789
run --add 'Насос 水' "$long_key" "$(winpath "$undo_list")"
expect 0 '' 'title stored as "Насос ?"' 'an add of altered text'
grep -qF "key stored as \"${long_key:0:33}\"" "$err" || fail "the cut key was not told: $(cat "$err")"
{ cat "$work/one.izs"; record 'Насос ?' "${long_key:0:33}"; } | cmp -s - "$undo_list" || fail "the altered text was not stored as opcreg.exe stores it"

# A log that names a folder is a wrong command line, told before anything is
# written; one that cannot be written (its folder is not there) is a warning,
# never a failed change.
run --add 'Новый' NEW-1 --log "$(winpath "$work/folder.txt")" "$(winpath "$undo_list")"
expect 2 '' 'is a folder' 'an add whose log is a folder'
{ cat "$work/one.izs"; record 'Насос ?' "${long_key:0:33}"; } | cmp -s - "$undo_list" ||
    fail "an add whose log is a folder changed the list"
run --add 'Новый' NEW-1 --log "$(winpath "$work/no-such-folder/log.txt")" "$(winpath "$undo_list")"
expect 0 '' 'log.txt' 'an add whose log cannot be written'
{ cat "$work/one.izs"; record 'Насос ?' "${long_key:0:33}"; record 'Новый' NEW-1; } | cmp -s - "$undo_list" ||
    fail "an add whose log cannot be written did not add"

# A Path without a final separator is told, and used as the plain prefix it is.
wine reg add "$server_key" /v Path /t REG_SZ /d "$(winpath "$server")" /f >/dev/null
run --add 'Насос №1' PUMP-1;  expect 0 '' 'does not end with "\"' 'a Path without a separator'
cmp -s "${server}prop.izs" "$work/one.izs" || fail "a Path without a separator: the list is not ${server}prop.izs"
rm -f "${server}prop.izs"
install_server "$server"

# The uninstaller hands the same file back: one copy of the list removes all.
run --remove-all "$(winpath "$work/objects.txt")" --verbose
expect 0 $'PUMP-1: removed 1\nVALVE-2: removed 1\nPT-3: removed 1\nin all: 0 added, 0 already listed, 3 entries removed, 0 not listed, 0 stored otherwise' '' 'remove-all'
[ ! -s "$list" ] || fail "remove-all left entries"
[ ! -e "$server/temp.tmp" ] && ! compgen -G "$server/prop.izs.opcreg-old*" >/dev/null || fail "remove-all left a file of its own"

# The log of a call without a server: its command line, the reason as a
# failure, and its status, each line dated and signed by the process.
remove_server
run --add 'Насос №1' PUMP-1 --log "$(winpath "$work/no-server.log")";  expect 3 '' 'the server is not installed' 'add with a log'
tr -d '\r' <"$work/no-server.log" >"$work/no-server.txt"
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opclist\[[0-9]+\] '
for line in 'command: (.* )?--add "Насос №1" PUMP-1 --log ' \
            "failed: the server is not installed for this user: HKEY_CURRENT_USER\\\\" 'status 3$'; do
    grep -qE "$stamp$line" "$work/no-server.txt" || fail "the log of an add without a server has no line '$line': $(cat "$work/no-server.txt")"
done
[ "$(grep -c . "$work/no-server.txt")" = 3 ] || fail "the log of an add without a server is not three lines: $(cat "$work/no-server.txt")"
echo "PASS"

#!/usr/bin/env bash
# The batch example, run by cmd from the folder of an installation, as an
# installer or a person runs it: one call registers the objects file beside
# it (200 objects, Russian titles stored as the ANSI code page stores them)
# and keeps the record there; "/undo" takes back what it added, leaving an
# object listed before; an object two installations ask for stays until the
# second undoes. Where the call fails, the batch file ends with opclist.exe's
# status, says the cause, and the list is as it was.
source "$(dirname "$0")/common.sh"

# The installers guide links the example and quotes it, in its section, as it is.
guide=$source_dir/docs/installers.md
grep -qF '](../examples/register.cmd)' "$guide" || fail "docs/installers.md does not link examples/register.cmd"
tr -d '\r' <"$source_dir/examples/register.cmd" >"$work/register.txt"
awk -v dir="$work" '/^## / {section = $0} section == "## Batch files" && /^```bat$/ {n++; on = 1; next}
    /^```$/ {on = 0} on {print > (dir "/excerpt" n ".bat")}' "$guide"
[ -e "$work/excerpt1.bat" ] || fail "docs/installers.md shows no excerpt of examples/register.cmd"
for block in "$work"/excerpt*.bat; do
    [[ $(<"$work/register.txt") == *"$(<"$block")"* ]] || fail "docs/installers.md quotes examples/register.cmd not as it is: $(<"$block")"
done

server=$work/server
list=$server/prop.izs
install_server "$server"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
batch_log=$temp/register-opclist.log
stamp='^.{19} opclist\[[0-9]+\] '

# Two installations, each a folder with the batch file, opclist.exe and its
# objects file: the station's 200 objects, and a boiler house's two, SHARED
# among them.
station="$work/Pump station"
boiler="$work/Котельная"
mkdir "$station" "$boiler"
cp "$source_dir/examples/register.cmd" "$opclist" "$station/"
cp "$source_dir/examples/register.cmd" "$opclist" "$boiler/"
many_objects "$station/objects.txt"
printf 'Котельная №1\tКОТЕЛЬНАЯ-1\r\nОбщий узел\tSHARED\r\n' >"$boiler/objects.txt"

run() {  # folder, expected status, what; then register.cmd's arguments
    local folder=$1 expected=$2 what=$3 status=0
    shift 3
    rm -f "$batch_log"
    wine cmd /c "$(winpath "$folder/register.cmd")" "$@" >"$work/said.txt" 2>&1 || status=$?
    [ "$status" = "$expected" ] ||
        fail "$what: register.cmd ended with exit status $status, expected $expected ($(tr -d '\r' <"$work/said.txt"))"
}
said() {  # a text, what
    grep -qF "$1" "$work/said.txt" || fail "$2: register.cmd did not say '$1': $(tr -d '\r' <"$work/said.txt")"
}
logged() {  # a line (an extended regular expression after the stamp), what
    grep -qE "$stamp$1.?$" "$batch_log" || fail "$2: register-opclist.log has no line '$1': $(cat "$batch_log")"
}
expect_list() {  # the expected list, what
    cmp -s "$list" "$1" || fail "$2: the list is not as expected ($(cmp "$list" "$1" 2>&1 | head -1 || true))"
}

# Listed before: another product's entry, and OBJ-001 of the objects file.
{ record 'Котёл «Север»' BOILER-7; record 'Valve 1' OBJ-001; } >"$work/before.izs"
{ cat "$work/before.izs"; entries_of "$station/objects.txt" 2; } >"$work/installed.izs"
{ cat "$work/installed.izs"; record 'Котельная №1' КОТЕЛЬНАЯ-1; } >"$work/both.izs"
{ cat "$work/before.izs"; record 'Общий узел' SHARED; record 'Котельная №1' КОТЕЛЬНАЯ-1; } >"$work/boiler-only.izs"

cp "$work/before.izs" "$list"
run "$station" 0 "the station's registration"
said 'Done.' "the station's registration"
expect_list "$work/installed.izs" "the station's registration"
[ -f "$station/objects.record" ] || fail "the station's registration left no record beside register.cmd"
[ "$(grep -cE "${stamp}command: " "$batch_log")" = 1 ] || fail "the station's registration took more than one call"
logged 'in all: 199 added, 1 already listed, .*' "the station's registration"

run "$boiler" 0 "the boiler house's registration"
expect_list "$work/both.izs" "the boiler house's registration"
logged 'SHARED: already listed' "the boiler house's registration"

run "$station" 0 "the station's undo" /undo
expect_list "$work/boiler-only.izs" "the station's undo"
[ ! -e "$station/objects.record" ] || fail "the station's undo left its record"
run "$boiler" 0 "the boiler house's undo" /undo
expect_list "$work/before.izs" "the boiler house's undo"
# Undone already: nothing to take back, and nothing changes.
run "$boiler" 0 "a second undo" /undo
expect_list "$work/before.izs" "a second undo"

# The batch file tells the causes apart by opclist.exe's exit status, and
# none changes the list: a malformed line of the objects file (2, the line
# named in the log), a list that cannot be written (5: here a folder stands
# where the list should be), no server (3).
cp "$station/objects.txt" "$work/objects.txt"
sed -i '150s/\t/ /' "$station/objects.txt"
run "$station" 2 "a malformed line"
said 'The command line or objects.txt is wrong: the reason is in' "a malformed line"
logged '.*objects\.txt, line 150: .*nothing was changed' "a malformed line"
expect_list "$work/before.izs" "a malformed line"
cp "$work/objects.txt" "$station/objects.txt"
rm "$list"
mkdir "$list"
run "$station" 5 "a folder for a list"
said 'The object list or the record could not be read or written.' "a folder for a list"
logged 'failed: .*prop\.izs: .*\(system code 5\)' "a folder for a list"
rmdir "$list"
remove_server
run "$station" 3 "no server"
said 'The OPC server is not installed for this user.' "no server"
echo "PASS"

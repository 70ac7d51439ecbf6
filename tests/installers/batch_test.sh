#!/usr/bin/env bash
# The batch example, saved in the OEM code page (866 under ru_RU), run by
# cmd: the Russian title reaches the list as the ANSI code page stores it.
# The same file saved in the ANSI code page stores another title: the trap the
# installers guide (docs/installers.md) warns of. Where the add fails, the
# batch file ends with opclist.exe's status and says the cause.
source "$(dirname "$0")/common.sh"

server=$work/server
install_server "$server"
cp "$opcreg" "$opclist" "$work/"

run_batch() {
    cp "$1" "$work/register.cmd"
    rm -f "$server/prop.izs"
    local status=0
    wine cmd /c "$(winpath "$work/register.cmd")" || status=$?
    [ "$status" = 0 ] || fail "register.cmd ($2) ended with exit status $status"
}

run_batch "$source_dir/examples/register.cmd" "code page 866"
expect_has PUMP-1 0
record 'Насос №1' PUMP-1 >"$work/expected.izs"
cmp "$server/prop.izs" "$work/expected.izs" || fail "the title was not stored as 'Насос №1' in code page 1251"

iconv -f CP866 -t CP1251 "$source_dir/examples/register.cmd" >"$work/register-1251.cmd"
run_batch "$work/register-1251.cmd" "code page 1251"
expect_has PUMP-1 0
! cmp -s "$server/prop.izs" "$work/expected.izs" || fail "a batch file in code page 1251 stored the title unchanged"

# The batch file tells the causes apart by opclist.exe's exit status: a list
# that cannot be written (5: here a folder stands where the list should be),
# with the reason in its log, and no server (3).
run_cause() {  # expected status, what it says, what
    local status=0
    wine cmd /c "$(winpath "$work/register.cmd")" >"$work/said.txt" 2>&1 || status=$?
    [ "$status" = "$1" ] || fail "$3: register.cmd ended with exit status $status, expected $1 ($(tr -d '\r' <"$work/said.txt"))"
    grep -qF "$2" "$work/said.txt" || fail "$3: register.cmd did not say '$2': $(tr -d '\r' <"$work/said.txt")"
}
cp "$source_dir/examples/register.cmd" "$work/register.cmd"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
rm -f "$server/prop.izs" "$temp/register-opclist.log"
mkdir "$server/prop.izs"
run_cause 5 'PUMP-1 is not registered: the object list could not be read or written.' 'a folder for a list'
grep -qE '^.{19} opclist\[[0-9]+\] failed: .*prop\.izs: .*\(system code 5\).?$' "$temp/register-opclist.log" ||
    fail "register-opclist.log does not tell why the list could not be written: $(cat "$temp/register-opclist.log")"
rmdir "$server/prop.izs"
remove_server
run_cause 3 'The OPC server is not installed for this user.' 'no server'
echo "PASS"

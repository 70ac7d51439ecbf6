#!/usr/bin/env bash
# The batch example, saved in the OEM code page (866 under ru_RU), run by
# cmd: the Russian title reaches the list as the ANSI code page stores it.
# The same file saved in the ANSI code page stores another title: the trap the
# installers guide (docs/installers.md) warns of.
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

# No server: the batch file learns it from opclist.exe.
remove_server
status=0
wine cmd /c "$(winpath "$work/register.cmd")" || status=$?
[ "$status" = 2 ] || fail "without a server register.cmd ended with exit status $status, expected 2"
echo "PASS"

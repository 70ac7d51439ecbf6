#!/usr/bin/env bash
# The MSI example as an installer author builds and ships it: built by
# examples/build-msi.py with wixl, run by msiexec with /qn. Each step is judged
# by the list's bytes, written here by the test's own record writer, and by
# opclist.exe's log: an installation registers the three objects with their
# Russian titles and leaves another product's entry alone, a second one
# changes nothing, the uninstallation removes them; without a server the
# installation stops before anything is installed, shows nothing of its own
# and leaves the reason in the log; when object 2 cannot be added, the
# rollback removes object 1 where this installation added it, and only there,
# and the log names object 2 and why.
source "$(dirname "$0")/common.sh"

command -v wixl >/dev/null || fail "wixl is missing: scripts/setup installs Debian's wixl"
command -v msibuild >/dev/null || fail "msibuild is missing: scripts/setup installs Debian's msitools"

# The installers guide links the example and quotes it as it is: each line of an
# excerpt, in order, with "..." for lines left out.
guide=$source_dir/docs/installers.md
grep -qF '](../examples/pump-station.wxs)' "$guide" || fail "docs/installers.md does not link examples/pump-station.wxs"
python3 - "$guide" "$source_dir/examples/pump-station.wxs" <<'PY' || fail "docs/installers.md quotes examples/pump-station.wxs not as it is"
import re, sys
guide, example = (open(name, encoding="utf-8").read() for name in sys.argv[1:])
lines = [line.strip() for line in example.splitlines()]
blocks = re.findall(r"^```xml\n(.*?)^```$", guide, re.M | re.S)
if not blocks:
    sys.exit("no excerpt")
for block in blocks:
    at = 0
    for line in block.strip().splitlines():
        if line.strip() != "...":
            at = lines.index(line.strip(), at) + 1
PY

mkdir "$work/programs"
cp "$opcreg" "$opclist" "$work/programs/"
msi=$work/pump-station.msi
python3 "$source_dir/examples/build-msi.py" "$source_dir/examples/pump-station.wxs" -o "$msi" \
    -D PROGRAMS="$work/programs"

# Every add and removal runs inside the installation script: adds once the
# files are in, removals before they go, each rollback action just before the
# action it undoes.
msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' | awk -F'\t' 'NR > 3 {print $1, $3}' >"$work/sequence"
at() { awk -v a="$1" '$1 == a {print $2}' "$work/sequence"; }
for object in Pump1 ValveIn Pump2; do
    for span in "UndoAdd$object InstallFiles InstallFinalize" \
                "UndoRemove$object InstallInitialize RemoveFiles"; do
        read -r undo after before <<<"$span"
        action=${undo#Undo}
        [ -n "$(at "$action")" ] && [ -n "$(at "$undo")" ] || fail "$action or $undo is not in the sequence"
        (( $(at "$after") < $(at "$undo") && $(at "$undo") < $(at "$action") && $(at "$action") < $(at "$before") )) ||
            fail "$undo ($(at "$undo")) and $action ($(at "$action")) are not between $after and $before"
    done
done

# The word on a missing server is written once SERVERPATH is known, before the
# launch condition stops the installation.
(( $(at AppSearch) < $(at LogNoServer) && $(at LogNoServer) < $(at LaunchConditions) )) ||
    fail "LogNoServer ($(at LogNoServer)) is not between AppSearch and LaunchConditions"

app="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/Pump station"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
opclist_log=$temp/pump-station-opclist.log
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opclist\[[0-9]+\] '
# opclist.exe's log of a step, without carriage returns; shown as well.
read_log() {
    [ -e "$opclist_log" ] || fail "$1: no pump-station-opclist.log"
    tr -d '\r' <"$opclist_log" >"$work/opclist.txt"
    echo "--- pump-station-opclist.log, $1:"
    cat "$work/opclist.txt"
}
server=$work/server
list=$server/prop.izs
msiexec() {  # msiexec's arguments; sets $status
    status=0
    timeout 120 wine msiexec "$@" /qn || status=$?
}
uninstall_quietly() { wine msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || true; }
trap 'uninstall_quietly; rm -rf "$temp"/pump-station-*.record; cleanup' EXIT
uninstall_quietly
rm -f "$opclist_log"

record 'Котёл «Север»' BOILER-7 >"$work/other.izs"
record 'Насос №1' PUMP-1 >"$work/pump1.izs"
record 'Задвижка «Вход»' VALVE-IN >"$work/valve.izs"
record 'Насос №2' PUMP-2 >"$work/pump2.izs"
cat "$work/other.izs" "$work/pump1.izs" "$work/valve.izs" "$work/pump2.izs" >"$work/installed.izs"
expect_list() {  # the expected list, what
    cmp -s "$list" "$1" || fail "$2: the list is not as expected ($(od -An -c "$list" | tr -s ' ' | head -c 300))"
}

# Installation, with another product's entry already listed.
install_server "$server"
cp "$work/other.izs" "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
expect_list "$work/installed.izs" "installation"
cmp -s "$app/opclist.exe" "$opclist" && cmp -s "$app/opcreg.exe" "$opcreg" ||
    fail "the installation did not put opclist.exe and opcreg.exe in $app"
# Each add logged its outcome, and recorded what it added for its rollback:
# the objects file's form, UTF-8, CRLF, no byte-order mark.
read_log "installation"
for line in 'PUMP-1: added$' 'VALVE-IN: added$' 'PUMP-2: added$' 'status 0$'; do
    grep -qE "$stamp$line" "$work/opclist.txt" || fail "pump-station-opclist.log has no line '$line'"
done
printf 'Задвижка «Вход»\tVALVE-IN\r\n' | cmp -s - "$temp/pump-station-VALVE-IN.record" ||
    fail "the record of VALVE-IN does not hold its line: $(od -c "$temp/pump-station-VALVE-IN.record" | head -3)"

# Installing again duplicates nothing; it adds back an object the list lost.
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
expect_list "$work/installed.izs" "second installation"
truncate -s $((3 * 112)) "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the third installation ended with exit status $status"
expect_list "$work/installed.izs" "installation over a list that lost PUMP-2"

# Uninstallation: the three objects go, the other entry stays as it was.
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation ended with exit status $status"
expect_list "$work/other.izs" "uninstallation"
[ ! -e "$app" ] || fail "the uninstallation left $app"

# No server: the launch condition stops the installation before anything is
# installed, and with /qn msiexec shows nothing of its own (opcwatch tells
# every window that came up: the one action that runs, writing the reason to
# the log, is a console program). The log names the registry key.
remove_server
rm -f "$opclist_log"
log=$work/no-server.log
status=0
timeout 120 wine "$opcwatch" 'C:\windows\system32\msiexec.exe' /i "$(winpath "$msi")" /qn /l*v "$(winpath "$log")" \
    >"$work/watch.txt" || status=$?
tr -d '\r' <"$work/watch.txt"
[ "$status" != 0 ] || fail "without a server the installation ended with exit status 0"
grep -q '^ended with exit status 1603 ' "$work/watch.txt" || fail "without a server msiexec did not fail with 1603"
! grep -v '^ended with ' "$work/watch.txt" | grep -v '^window "[^"]*" (conhost\.exe)$' | grep -q . ||
    fail "without a server msiexec /qn showed a window of its own"
grep -aq 'LaunchConditions' "$log" || fail "the log of the installation without a server does not show the launch condition"
! grep -aqE 'InstallInitialize|InstallFiles|AddPump1' "$log" || fail "without a server the installation went past its launch condition"
read_log "no server"
grep -qF "the server is not installed for this user: HKEY_CURRENT_USER\\${server_key#HKCU\\}" "$work/opclist.txt" ||
    fail "pump-station-opclist.log does not tell that the server is missing, naming its key"
grep -qE "${stamp}status 3$" "$work/opclist.txt" || fail "pump-station-opclist.log does not end the call with status 3"
expect_list "$work/other.izs" "installation without a server"
[ ! -e "$app" ] || fail "the installation without a server left $app"

# Object 2 cannot be added: the name of its record is taken by a folder, so
# its add stops before it changes anything. The installation fails, and its
# rollback takes back object 1 where this installation added it (a watcher of
# the list saw it listed meanwhile), and only there: entries with the keys
# listed before the installation stay as they were, also where a record of an
# earlier installation names one (under Wine the rollback ran the rollback
# actions of the adds not reached as well). The log names object 2 and the
# reason.
install_server "$server"
rm -f "$temp/pump-station-VALVE-IN.record"
mkdir "$temp/pump-station-VALVE-IN.record"
{ cat "$work/other.izs"; record 'Насос №1 (прежний)' PUMP-1; record 'Насос №2 (прежний)' PUMP-2; } >"$work/listed-before.izs"
cat "$work/other.izs" "$work/pump1.izs" >"$work/pump1-added.izs"
for before in other listed-before; do
    cp "$work/$before.izs" "$list"
    rm -f "$opclist_log" "$work/seen" "$work/stop"
    if [ "$before" = listed-before ]; then
        printf 'Насос №2\tPUMP-2\r\n' >"$temp/pump-station-PUMP-2.record"
    fi
    python3 - "$list" "$work/pump1-added.izs" "$work/seen" "$work/stop" <<'EOF' &
import os, sys, time
list_file, wanted, seen, stop = sys.argv[1:]
wanted = open(wanted, "rb").read()
while not os.path.exists(stop):
    try:
        if open(list_file, "rb").read() == wanted:
            open(seen, "w").close()
    except OSError:
        pass
    time.sleep(0.002)
EOF
    watcher=$!
    msiexec /i "$(winpath "$msi")"
    touch "$work/stop"
    wait "$watcher"
    [ "$status" != 0 ] || fail "$before: the installation whose object 2 fails ended with exit status 0"
    if [ "$before" = other ]; then
        [ -e "$work/seen" ] || fail "$before: object 1 was never in the list while the installation ran"
    fi
    expect_list "$work/$before.izs" "$before: installation whose object 2 fails"
    [ ! -e "$app" ] || fail "$before: the failed installation left $app"
    # The failing call: its command line, its reason with the system's code,
    # and its status, all from one process.
    read_log "$before: object 2 fails"
    pid=$(sed -nE 's/^.{19} opclist\[([0-9]+)\] command: (.* )?--add "Задвижка «Вход»" VALVE-IN .*/\1/p' "$work/opclist.txt" | head -1)
    [ -n "$pid" ] || fail "$before: pump-station-opclist.log has no add of VALVE-IN"
    grep -qE "^.{19} opclist\[$pid\] failed: .*pump-station-VALVE-IN\.record: .*\(system code 5\)$" "$work/opclist.txt" ||
        fail "$before: pump-station-opclist.log does not tell why VALVE-IN failed"
    grep -qE "^.{19} opclist\[$pid\] status 5$" "$work/opclist.txt" || fail "$before: the add of VALVE-IN did not end with status 5"
done
rmdir "$temp/pump-station-VALVE-IN.record"

# An uninstallation after the server has gone has nothing to remove and ends well.
cp "$work/other.izs" "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
remove_server
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation without a server ended with exit status $status"
expect_list "$work/installed.izs" "uninstallation without a server"
[ ! -e "$app" ] || fail "the uninstallation without a server left $app"
echo "PASS"

#!/usr/bin/env bash
# The MSI example as an installer author builds and ships it: built by
# examples/build-msi.py with wixl, run by msiexec with /qn. Each step is judged
# by the list's bytes, written here by the test's own record writer: an
# installation registers the three objects with their Russian titles and leaves
# another product's entry alone, a second one changes nothing, the
# uninstallation removes them; without a server the installation stops before
# anything runs and shows nothing; when object 2 cannot be added, object 1 is
# removed again.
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

app="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/Pump station"
server=$work/server
list=$server/prop.izs
msiexec() {  # msiexec's arguments; sets $status
    status=0
    timeout 120 wine msiexec "$@" /qn || status=$?
}
uninstall_quietly() { wine msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || true; }
trap 'uninstall_quietly; cleanup' EXIT
uninstall_quietly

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

# No server: the launch condition stops the installation before anything runs,
# and with /qn nothing is shown (opcwatch tells every window msiexec showed).
remove_server
log=$work/no-server.log
status=0
timeout 120 wine "$opcwatch" 'C:\windows\system32\msiexec.exe' /i "$(winpath "$msi")" /qn /l*v "$(winpath "$log")" \
    >"$work/watch.txt" || status=$?
tr -d '\r' <"$work/watch.txt"
[ "$status" != 0 ] || fail "without a server the installation ended with exit status 0"
[ "$(grep -c . "$work/watch.txt")" = 1 ] && grep -q '^ended with exit status 1603 ' "$work/watch.txt" ||
    fail "without a server msiexec /qn showed something, or did not fail with 1603"
grep -aq 'LaunchConditions' "$log" || fail "the log of the installation without a server does not show the launch condition"
! grep -aqE 'InstallInitialize|InstallFiles|AddPump1' "$log" || fail "without a server the installation went past its launch condition"
expect_list "$work/other.izs" "installation without a server"
[ ! -e "$app" ] || fail "the installation without a server left $app"

# Object 2 cannot be added (in this copy of the package its add is pointed at a
# list in a missing folder): the installation fails, and its rollback removes
# object 1, which was in the list meanwhile, as a watcher of the list saw.
install_server "$server"
cp "$msi" "$work/failing.msi"
msibuild "$work/failing.msi" -q "UPDATE CustomAction SET Target = '--add \"Задвижка «Вход»\" VALVE-IN $(winpath "$work")\\missing\\' WHERE Action = 'AddValveIn'"
cat "$work/other.izs" "$work/pump1.izs" >"$work/pump1-only.izs"
python3 - "$list" "$work/pump1-only.izs" "$work/seen" "$work/stop" <<'EOF' &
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
msiexec /i "$(winpath "$work/failing.msi")"
touch "$work/stop"
wait "$watcher"
[ "$status" != 0 ] || fail "the installation whose object 2 fails ended with exit status 0"
[ -e "$work/seen" ] || fail "object 1 was never in the list while the installation ran"
expect_list "$work/other.izs" "installation whose object 2 fails"
[ ! -e "$app" ] || fail "the failed installation left $app"

# An uninstallation after the server has gone has nothing to remove and ends well.
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
remove_server
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation without a server ended with exit status $status"
expect_list "$work/installed.izs" "uninstallation without a server"
[ ! -e "$app" ] || fail "the uninstallation without a server left $app"
echo "PASS"

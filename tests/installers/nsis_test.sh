#!/usr/bin/env bash
# The NSIS example as an installer author builds and ships it: a 64-bit
# Unicode installer built by makensis, run silently, then its uninstaller.
# It must register both objects (as opclist.exe and the list's bytes show)
# without showing any window, remove them again and leave nothing of itself
# behind; stop before copying anything when the server is missing; and, when
# an object cannot be added, take back what it added and copied, leaving the
# objects listed before it, with the reason in opclist.exe's log.
source "$(dirname "$0")/common.sh"

example=$source_dir/examples/pump-station.nsi
command -v makensis >/dev/null || fail "makensis is missing: scripts/setup installs Debian's nsis"

# The installers guide links the example and quotes it as it is in the repository.
guide=$source_dir/docs/installers.md
grep -qF '](../examples/pump-station.nsi)' "$guide" || fail "docs/installers.md does not link examples/pump-station.nsi"
sed '1s/^\xEF\xBB\xBF//' "$example" >"$work/example.nsi"
awk -v dir="$work" '/^```nsis$/ {n++; on = 1; next} /^```$/ {on = 0} on {print > (dir "/excerpt" n ".nsi")}' \
    "$guide"
shown=0
for block in "$work"/excerpt*.nsi; do
    [ -e "$block" ] || continue
    [[ $(<"$work/example.nsi") == *"$(<"$block")"* ]] || fail "docs/installers.md quotes examples/pump-station.nsi not as it is"
    shown=1
done
[ $shown = 1 ] || fail "docs/installers.md shows no excerpt of examples/pump-station.nsi"

mkdir "$work/programs"
cp "$opcreg" "$opclist" "$work/programs/"
makensis -V2 -DPROGRAMS="$work/programs" -DOUTFILE="$work/pump-station-setup.exe" "$example"
setup=$(winpath "$work/pump-station-setup.exe")

temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
log=$temp/pump-station.log
opclist_log=$temp/pump-station-opclist.log
installer_log() { iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r'; }
opclist_log() { tr -d '\r' <"$opclist_log"; }
show_log() {
    echo "--- $1: exit status $2; pump-station.log:"
    [ ! -e "$log" ] || installer_log
    echo "--- pump-station-opclist.log:"
    [ ! -e "$opclist_log" ] || opclist_log
}
# The installer's /D= and the uninstaller's _?= are read only unquoted, last,
# blank and all: each goes to wine as words ($words), which it joins with
# blanks, quoting none.
unquoted() { read -ra words <<<"$1"; }
# Runs the installer silently into $app; sets $status.
install() {
    rm -f "$log" "$opclist_log"
    status=0
    unquoted "/D=$(winpath "$app")"
    timeout 60 wine "$work/pump-station-setup.exe" /S "${words[@]}" || status=$?
    show_log "pump-station-setup.exe /S" "$status"
}
server=$work/server
app="$work/Pump station"
records() { compgen -G "$temp/pump-station-*.record" || true; }
trap 'rm -rf "$temp"/pump-station-*.record; cleanup' EXIT

# Installation, watched: both objects registered, in this order, with these
# bytes, and no window shown, neither the installer's nor a console's of
# opclist.exe (opcwatch tells the windows of every process that comes up).
install_server "$server"
rm -f "$log" "$opclist_log"
status=0
unquoted "/D=$(winpath "$app")"
timeout 60 wine "$opcwatch" "$setup" /S "${words[@]}" >"$work/watch.txt" || status=$?
show_log "pump-station-setup.exe /S under opcwatch" "$status"
tr -d '\r' <"$work/watch.txt"
[ "$status" = 0 ] || fail "the installer ended with exit status $status"
[ "$(grep -c . "$work/watch.txt")" = 1 ] && grep -q '^ended with exit status 0 ' "$work/watch.txt" ||
    fail "the silent installation showed a window"
installer_log >"$work/log.txt"
grep -qx 'registered: Насос №1 | PUMP-1' "$work/log.txt" || fail "the installer did not see PUMP-1 registered"
grep -qx 'registered: Задвижка «Вход» | VALVE-IN' "$work/log.txt" || fail "the installer did not see VALVE-IN registered"
expect_has PUMP-1 0
expect_has VALVE-IN 0
{ record 'Насос №1' PUMP-1; record 'Задвижка «Вход»' VALVE-IN; } >"$work/expected.izs"
cmp "$server/prop.izs" "$work/expected.izs" || fail "the list does not hold the two entries"
[ -f "$app/uninstall.exe" ] || fail "no uninstaller"
[ -z "$(records)" ] || fail "the installation left its records: $(records)"
# opclist.exe's log: each line dated and signed by the process, each add's
# command line, outcome and status.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opclist\[[0-9]+\] '
opclist_log >"$work/opclist.txt"
! grep -vE "$stamp" "$work/opclist.txt" | grep -q . || fail "pump-station-opclist.log has a line without time and process"
for line in 'command: (.* )?--add "Задвижка «Вход»" "?VALVE-IN"? --record ' 'PUMP-1: added$' 'VALVE-IN: added$' 'status 0$'; do
    grep -qE "$stamp$line" "$work/opclist.txt" || fail "pump-station-opclist.log has no line '$line'"
done

# Uninstallation; without _?= the uninstaller would return before its work.
rm -f "$log"
status=0
unquoted "_?=$(winpath "$app")"
wine "$app/uninstall.exe" /S "${words[@]}" || status=$?
show_log "uninstall.exe /S" "$status"
[ "$status" = 0 ] || fail "the uninstaller ended with exit status $status"
grep -qx 'removed: Насос №1 | PUMP-1' <(installer_log) || fail "the uninstaller did not see PUMP-1 removed"
expect_has PUMP-1 1
expect_has VALVE-IN 1
[ ! -s "$server/prop.izs" ] || fail "the list still holds entries after the uninstallation"
[ ! -e "$app/opcreg.exe" ] || fail "the uninstaller left opcreg.exe"
# Run in place, the uninstaller cannot delete itself: nothing else may be left.
[ "$(ls -A "$app")" = uninstall.exe ] || fail "the uninstaller run with _?= left $(ls -A "$app" | tr '\n' ' ')"
rm "$app/uninstall.exe"
rmdir "$app"

# Uninstallation as a user starts it: from a copy in the temporary folder,
# which returns at once. Once it has logged its end, nothing of the
# installation may be left: no programs, no uninstaller, no folder.
install
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
cmp "$server/prop.izs" "$work/expected.izs" || fail "the second installation did not register the two entries"
rm -f "$log"
wine "$app/uninstall.exe" /S || fail "the uninstaller could not be started"
for _ in $(seq 300); do
    [ -e "$log" ] && installer_log | grep -qx uninstalled && break
    sleep 0.1
done
show_log "uninstall.exe /S" "-"
installer_log | grep -qx uninstalled || fail "the uninstaller did not end within 30 s"
[ ! -s "$server/prop.izs" ] || fail "the list still holds entries after the second uninstallation"
[ ! -e "$app" ] || fail "the uninstaller left its folder, holding: $(ls -A "$app" | tr '\n' ' ')"

# VALVE-IN cannot be added: its record's name is taken by a folder, so its
# add stops before changing anything. The installer takes back PUMP-1 where
# it added it, and only then: an entry listed before the installation stays,
# with another product's. It copies nothing that stays and writes no
# uninstaller.
record 'Котёл «Север»' BOILER-7 >"$work/other.izs"
{ record 'Насос №1 (прежний)' PUMP-1; cat "$work/other.izs"; } >"$work/other-and-pump.izs"
mkdir "$temp/pump-station-VALVE-IN.record"
for before in other other-and-pump; do
    cp "$work/$before.izs" "$server/prop.izs"
    install
    [ "$status" = 2 ] || fail "$before: the installer whose VALVE-IN fails ended with exit status $status, expected 2 (aborted)"
    cmp "$server/prop.izs" "$work/$before.izs" || fail "$before: the failed installation changed the list"
    [ ! -e "$app" ] || fail "$before: the failed installation left $app, holding: $(ls -A "$app" | tr '\n' ' ')"
    installer_log >"$work/log.txt"
    grep -qx 'not registered: Задвижка «Вход» | VALVE-IN (opclist.exe: status 5)' "$work/log.txt" ||
        fail "$before: the installer did not tell VALVE-IN's failure"
    opclist_log >"$work/opclist.txt"
    grep -qE "${stamp}failed: .*pump-station-VALVE-IN\.record: .*\(system code 5\)$" "$work/opclist.txt" ||
        fail "$before: pump-station-opclist.log does not tell why VALVE-IN failed"
    case $before in
        other) outcome='PUMP-1: added' ;;
        *) outcome='PUMP-1: already listed' ;;
    esac
    grep -qE "${stamp}${outcome}$" "$work/opclist.txt" || fail "$before: pump-station-opclist.log does not say '$outcome'"
    [ ! -e "$temp/pump-station-PUMP-1.record" ] || fail "$before: the record of PUMP-1 was left"
done
rmdir "$temp/pump-station-VALVE-IN.record"

# No server: the installer stops before copying anything, and both logs say
# why.
remove_server
rm -f "$server/prop.izs"
install
[ "$status" = 2 ] || fail "without a server the installer ended with exit status $status, expected 2 (aborted)"
grep -qx 'the OPC server is not installed for this user' <(installer_log) || fail "the installer did not tell that the server is missing"
opclist_log >"$work/opclist.txt"
grep -qF "the server is not installed for this user: HKEY_CURRENT_USER\\${server_key#HKCU\\}" "$work/opclist.txt" ||
    fail "pump-station-opclist.log does not tell that the server is missing, naming its key"
grep -qE "${stamp}status 3$" "$work/opclist.txt" || fail "pump-station-opclist.log does not end the call with status 3"
[ ! -e "$server/prop.izs" ] || fail "a list was written without a server"
[ ! -e "$app" ] || fail "the installation without a server left $app"
echo "PASS"

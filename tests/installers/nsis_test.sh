#!/usr/bin/env bash
# The NSIS example as an installer author builds and ships it: a 64-bit
# Unicode installer built by makensis, run silently, then its uninstaller.
# It must register both objects (as opclist.exe and the list's bytes show),
# remove them again and leave nothing of itself behind, and stop with a
# message when the server is missing.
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

log=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")/pump-station.log
show_log() {
    echo "--- $1: exit status $2; pump-station.log:"
    iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r'
}
server=$work/server
app=$work/app

# Installation: both objects registered, in this order, with these bytes.
install_server "$server"
rm -f "$log"
status=0
wine "$work/pump-station-setup.exe" /S "/D=$(winpath "$app")" || status=$?
show_log "pump-station-setup.exe /S" "$status"
[ "$status" = 0 ] || fail "the installer ended with exit status $status"
iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' >"$work/log.txt"
grep -qx 'registered: Насос №1 | PUMP-1' "$work/log.txt" || fail "the installer did not see PUMP-1 registered"
grep -qx 'registered: Задвижка «Вход» | VALVE-IN' "$work/log.txt" || fail "the installer did not see VALVE-IN registered"
expect_has PUMP-1 0
expect_has VALVE-IN 0
{ record 'Насос №1' PUMP-1; record 'Задвижка «Вход»' VALVE-IN; } >"$work/expected.izs"
cmp "$server/prop.izs" "$work/expected.izs" || fail "the list does not hold the two entries"
[ -f "$app/uninstall.exe" ] || fail "no uninstaller"

# Uninstallation; without _?= the uninstaller would return before its work.
rm -f "$log"
status=0
wine "$app/uninstall.exe" /S "_?=$(winpath "$app")" || status=$?
show_log "uninstall.exe /S" "$status"
[ "$status" = 0 ] || fail "the uninstaller ended with exit status $status"
grep -qx 'removed: Насос №1 | PUMP-1' <(iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r') || fail "the uninstaller did not see PUMP-1 removed"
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
status=0
wine "$work/pump-station-setup.exe" /S "/D=$(winpath "$app")" || status=$?
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
cmp "$server/prop.izs" "$work/expected.izs" || fail "the second installation did not register the two entries"
rm -f "$log"
wine "$app/uninstall.exe" /S || fail "the uninstaller could not be started"
for _ in $(seq 300); do
    [ -e "$log" ] && iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' | grep -qx uninstalled && break
    sleep 0.1
done
show_log "uninstall.exe /S" "-"
iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' | grep -qx uninstalled || fail "the uninstaller did not end within 30 s"
[ ! -s "$server/prop.izs" ] || fail "the list still holds entries after the second uninstallation"
[ ! -e "$app" ] || fail "the uninstaller left its folder, holding: $(ls -A "$app" | tr '\n' ' ')"

# No server: opclist.exe --has answers 2 and the installer stops before
# registering anything.
remove_server
rm -f "$log" "$server/prop.izs"
status=0
wine "$work/pump-station-setup.exe" /S "/D=$(winpath "$app")" || status=$?
show_log "pump-station-setup.exe /S, no server" "$status"
[ "$status" = 2 ] || fail "without a server the installer ended with exit status $status, expected 2 (aborted)"
iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' >"$work/log.txt"
grep -qx 'the OPC server is not installed for this user (opclist --has: 2)' "$work/log.txt" ||
    fail "the installer did not see opclist --has fail"
! grep -q '^registered' "$work/log.txt" || fail "the installer registered without a server"
[ ! -e "$server/prop.izs" ] || fail "a list was written without a server"
[ ! -e "$app/opcreg.exe" ] || fail "the stopped installer left its files"
echo "PASS"

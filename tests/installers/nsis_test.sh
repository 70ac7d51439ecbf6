#!/usr/bin/env bash
# The NSIS example as an installer author builds and ships it: a 64-bit
# Unicode installer built by makensis from pump-station.nsi and the
# opclist.nsh it includes, run silently, then its uninstaller. One call
# registers an objects file of 200 objects (as the list's bytes show) without
# showing any window, and opclist.exe's log reaches the installer's log
# decoded right; the uninstallation takes back what the installation added,
# leaving an object listed before it, and leaves nothing of itself behind; an
# object two installations ask for stays until the second is uninstalled; the
# installer stops before copying anything when the server is missing; and,
# when its add or a step after it fails, takes back what it added and copied,
# leaving the list as it was.
source "$(dirname "$0")/common.sh"

example=$source_dir/examples/pump-station.nsi
command -v makensis >/dev/null || fail "makensis is missing: scripts/setup installs Debian's nsis"

# The installers guide links the example and its include and quotes them as
# they are in the repository.
guide=$source_dir/docs/installers.md
for file in pump-station.nsi opclist.nsh; do
    grep -qF "](../examples/$file)" "$guide" || fail "docs/installers.md does not link examples/$file"
done
sed '1s/^\xEF\xBB\xBF//' "$example" >"$work/example.nsi"
awk -v dir="$work" '/^```nsis$/ {n++; on = 1; next} /^```$/ {on = 0} on {print > (dir "/excerpt" n ".nsi")}' \
    "$guide"
shown=0
for block in "$work"/excerpt*.nsi; do
    [ -e "$block" ] || continue
    [[ $(<"$work/example.nsi") == *"$(<"$block")"* || $(<"$source_dir/examples/opclist.nsh") == *"$(<"$block")"* ]] ||
        fail "docs/installers.md quotes examples/pump-station.nsi or opclist.nsh not as it is: $(<"$block")"
    shown=1
done
[ $shown = 1 ] || fail "docs/installers.md shows no excerpt of examples/pump-station.nsi"

# The station with 200 objects, and a second installation, of other objects
# and SHARED, into a folder with a Russian name (which opclist.exe's log
# lines then hold).
mkdir "$work/programs"
cp "$opcreg" "$opclist" "$work/programs/"
many_objects "$work/objects.txt"
printf 'Котельная №1\tКОТЕЛЬНАЯ-1\r\nОбщий узел\tSHARED\r\n' >"$work/boiler-objects.txt"
makensis -V2 -DPROGRAMS="$work/programs" -DOBJECTS="$work/objects.txt" -DOUTFILE="$work/pump-station-setup.exe" "$example"
makensis -V2 -DPROGRAMS="$work/programs" -DOBJECTS="$work/boiler-objects.txt" -DOUTFILE="$work/boiler-setup.exe" "$example"
setup=$(winpath "$work/pump-station-setup.exe")

temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
log=$temp/pump-station.log
opclist_log=$temp/pump-station-opclist.log
installer_log() { iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r'; }
opclist_log() { tr -d '\r' <"$opclist_log"; }
show_log() {  # what ran, its exit status: the installer's log, without the objects' lines
    echo "--- $1: exit status $2; pump-station.log:"
    [ ! -e "$log" ] || installer_log | grep -v ': \(added\|already listed\|removed [0-9]*\|not listed\)$' || true
}
# The installer's /D= and the uninstaller's _?= are read only unquoted, last,
# blank and all: each goes to wine as words ($words), which it joins with
# blanks, quoting none.
unquoted() { read -ra words <<<"$1"; }
# Runs installer $1 (default the station's) silently into $2 (default $app);
# sets $status.
install() {
    rm -f "$log" "$opclist_log"
    status=0
    unquoted "/D=$(winpath "${2:-$app}")"
    timeout 60 wine "${1:-$work/pump-station-setup.exe}" /S "${words[@]}" || status=$?
    show_log "${1:-pump-station-setup.exe} /S" "$status"
}
# Runs the uninstaller of folder $1 (default $app) in place, waited for;
# deletes it and the folder afterwards, as its caller must.
uninstall() {
    local folder=${1:-$app}
    rm -f "$log"
    status=0
    unquoted "_?=$(winpath "$folder")"
    timeout 60 wine "$folder/uninstall.exe" /S "${words[@]}" || status=$?
    show_log "uninstall.exe /S" "$status"
    [ "$status" = 0 ] || fail "the uninstaller of $folder ended with exit status $status"
    [ "$(ls -A "$folder")" = uninstall.exe ] || fail "the uninstaller run with _?= left $(ls -A "$folder" | tr '\n' ' ')"
    rm "$folder/uninstall.exe"
    rmdir "$folder"
}
app="$work/Pump station"
boiler_app="$work/Котельная"
list=$work/server/prop.izs
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opclist\[[0-9]+\] '

# Listed before: another product's entry, and OBJ-001 of the objects file.
{ record 'Котёл «Север»' BOILER-7; record 'Valve 1' OBJ-001; } >"$work/before.izs"
{ cat "$work/before.izs"; entries_of "$work/objects.txt" 2; } >"$work/installed.izs"
{ cat "$work/before.izs"; record 'Общий узел' SHARED; record 'Котельная №1' КОТЕЛЬНАЯ-1; } >"$work/boiler-only.izs"
expect_list() {  # the expected list, what
    cmp -s "$list" "$1" || fail "$2: the list is not as expected ($(cmp "$list" "$1" 2>&1 | head -1 || true))"
}

# Installation, watched: the 199 objects not listed yet added by one call, in
# the file's order with their titles in code page 1251, and no window shown,
# neither the installer's nor a console's of opclist.exe (opcwatch tells the
# windows of every process that comes up). The record stays in the folder.
install_server "$work/server"
cp "$work/before.izs" "$list"
rm -f "$log" "$opclist_log"
status=0
unquoted "/D=$(winpath "$app")"
timeout 60 wine "$opcwatch" "$setup" /S "${words[@]}" >"$work/watch.txt" || status=$?
show_log "pump-station-setup.exe /S under opcwatch" "$status"
tr -d '\r' <"$work/watch.txt"
[ "$status" = 0 ] || fail "the installer ended with exit status $status"
[ "$(grep -c . "$work/watch.txt")" = 1 ] && grep -q '^ended with exit status 0 ' "$work/watch.txt" ||
    fail "the silent installation showed a window"
expect_list "$work/installed.izs" "installation"
[ -f "$app/uninstall.exe" ] && [ -f "$app/objects.record" ] && cmp -s "$app/objects.txt" "$work/objects.txt" ||
    fail "the installation left no uninstaller, record or objects file in $app"
# opclist.exe's log: each line dated and signed by the process; one add for
# all objects. Its lines of the installation reach the installer's log.
opclist_log >"$work/opclist.txt"
! grep -vE "^$stamp" "$work/opclist.txt" | grep -q . || fail "pump-station-opclist.log has a line without time and process"
[ "$(grep -cE "^${stamp}command: .*--add-all" "$work/opclist.txt")" = 1 ] || fail "the installer did not add its objects in one call"
installer_log >"$work/log.txt"
for line in 'command: .* --add-all ".*\\Pump station\\objects\.txt" --record ".*\\Pump station\\objects\.record" ' \
            'OBJ-001: already listed$' 'SHARED: added$' 'in all: 199 added, 1 already listed, ' 'status 0$'; do
    grep -qE "^$stamp$line" "$work/opclist.txt" || fail "pump-station-opclist.log has no line '$line'"
    grep -qE "^opclist\.exe: $stamp$line" "$work/log.txt" || fail "pump-station.log has no line 'opclist.exe: $line'"
done

# Uninstallation, waited for: the objects go but OBJ-001, listed before.
uninstall
grep -qx 'the objects are taken back' <(installer_log) || fail "the uninstaller did not tell the objects taken back"
expect_list "$work/before.izs" "uninstallation"

# Uninstallation as a user starts it: from a copy in the temporary folder,
# which returns at once. Once it has logged its end, nothing of the
# installation may be left: no programs, no record, no uninstaller, no folder.
install
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
expect_list "$work/installed.izs" "second installation"
rm -f "$log"
wine "$app/uninstall.exe" /S || fail "the uninstaller could not be started"
for _ in $(seq 300); do
    [ -e "$log" ] && installer_log | grep -qx uninstalled && break
    sleep 0.1
done
show_log "uninstall.exe /S" "-"
installer_log | grep -qx uninstalled || fail "the uninstaller did not end within 30 s"
expect_list "$work/before.izs" "second uninstallation"
[ ! -e "$app" ] || fail "the uninstaller left its folder, holding: $(ls -A "$app" | tr '\n' ' ')"

# Two installations ask for SHARED: the station adds it, the boiler house
# finds it listed. The station's uninstallation keeps it, the boiler house's
# takes it away. The Russian key and folder reach the installer's log as
# they are.
install
[ "$status" = 0 ] || fail "the station's installation ended with exit status $status"
install "$work/boiler-setup.exe" "$boiler_app"
[ "$status" = 0 ] || fail "the boiler house's installation ended with exit status $status"
installer_log >"$work/log.txt"
grep -qE "^opclist\.exe: ${stamp}SHARED: already listed$" "$work/log.txt" || fail "the boiler house did not find SHARED listed"
grep -qE "^opclist\.exe: ${stamp}КОТЕЛЬНАЯ-1: added$" "$work/log.txt" || fail "the installer's log does not tell КОТЕЛЬНАЯ-1 added"
grep -qE "^opclist\.exe: ${stamp}command: .*\\\\Котельная\\\\objects\.txt\" " "$work/log.txt" ||
    fail "the installer's log does not hold the command line with its Russian folder"
uninstall
expect_list "$work/boiler-only.izs" "the station's uninstallation"
uninstall "$boiler_app"
expect_list "$work/before.izs" "the boiler house's uninstallation"

# A failed installation leaves the list as it was, whatever was listed before
# (another product's entry alone, or with objects of the file under other
# titles), copies nothing that stays and writes no uninstaller:
# - its add fails: the record's name is taken by a folder, so the add stops
#   before it changes anything; both logs tell it;
# - the uninstaller cannot be written (a folder has its name) after the add:
#   the installer takes back the objects it added, and only those.
{ cat "$work/before.izs"; record 'Задвижка «3» (прежняя)' OBJ-003; record 'Valve 5 (old)' OBJ-005; } >"$work/listed-before.izs"
for fault in add uninstaller; do
    for before in before listed-before; do
        what="$before, the $fault fails"
        cp "$work/$before.izs" "$list"
        case $fault in
            add) in_the_way=objects.record ;;
            uninstaller) in_the_way=uninstall.exe ;;
        esac
        mkdir -p "$app/$in_the_way"
        install
        [ "$status" = 2 ] || fail "$what: the installer ended with exit status $status, expected 2 (aborted)"
        expect_list "$work/$before.izs" "$what"
        [ "$(ls -A "$app")" = "$in_the_way" ] || fail "$what: the failed installation left in $app: $(ls -A "$app" | tr '\n' ' ')"
        installer_log >"$work/log.txt"
        opclist_log >"$work/opclist.txt"
        case $fault in
            add)
                grep -qx 'the objects are not registered (opclist.exe: status 5)' "$work/log.txt" ||
                    fail "$what: the installer did not tell the add's failure"
                grep -qE "^${stamp}failed: .*objects\.record: .*\(system code 5\)$" "$work/opclist.txt" ||
                    fail "$what: pump-station-opclist.log does not tell why the add failed"
                ;;
            uninstaller)
                grep -q '^the uninstaller cannot be written' "$work/log.txt" || fail "$what: the installer did not tell the uninstaller's failure"
                grep -qx 'installation taken back' "$work/log.txt" || fail "$what: the installer did not take itself back"
                ;;
        esac
        rm -r "$app"
    done
done

# No server: the installer stops before copying anything, and both logs say
# why.
remove_server
rm -f "$list"
install
[ "$status" = 2 ] || fail "without a server the installer ended with exit status $status, expected 2 (aborted)"
grep -qx 'the OPC server is not installed for this user' <(installer_log) || fail "the installer did not tell that the server is missing"
opclist_log >"$work/opclist.txt"
grep -qF "the server is not installed for this user: HKEY_CURRENT_USER\\${server_key#HKCU\\}" "$work/opclist.txt" ||
    fail "pump-station-opclist.log does not tell that the server is missing, naming its key"
grep -qE "^${stamp}status 3$" "$work/opclist.txt" || fail "pump-station-opclist.log does not end the call with status 3"
[ ! -e "$list" ] || fail "a list was written without a server"
[ ! -e "$app" ] || fail "the installation without a server left $app"
echo "PASS"

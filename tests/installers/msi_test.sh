#!/usr/bin/env bash
# The console form's MSI example as an installer author builds and ships it: built by
# examples/build-msi.py with wixl from pump-station-console.wxs and the opclist.wxi it
# includes, run by msiexec with /qn. Each step is judged by the list's bytes,
# written here by the test's own record writer, and by opclist.exe's log:
# one call registers an objects file of 200 objects, Russian titles stored
# right, and the installation keeps its record in its folder; installing again
# changes nothing and adds back a lost object; an object listed before the
# installation survives the uninstallation; an object two products ask for
# stays until the second is uninstalled; without a server the installation
# stops before anything is installed, shows nothing of its own and leaves the
# reason in the log; a failed installation, whether its add fails or a step
# after it, leaves the list as it was; an uninstallation after the server has
# gone ends well.
source "$(dirname "$0")/common.sh"

command -v wixl >/dev/null || fail "wixl is missing: scripts/setup installs Debian's wixl"
command -v msibuild >/dev/null || fail "msibuild is missing: scripts/setup installs Debian's msitools"

# The installers guide links the example and quotes it and its include as
# they are: each line of an excerpt, in order, with "..." for lines left out.
guide=$source_dir/docs/installers.md
for file in pump-station-console.wxs opclist.wxi opcreg-msi.wxi; do
    grep -qF "](../examples/$file)" "$guide" || fail "docs/installers.md does not link examples/$file"
done
python3 - "$guide" "$source_dir/examples/pump-station-console.wxs" "$source_dir/examples/opclist.wxi" \
    "$source_dir/examples/opcreg-msi.wxi" <<'PY' ||
import re, sys
guide = open(sys.argv[1], encoding="utf-8").read()
sources = [[line.strip() for line in open(name, encoding="utf-8").read().splitlines()] for name in sys.argv[2:]]
blocks = re.findall(r"^```xml\n(.*?)^```$", guide, re.M | re.S)
if not blocks:
    sys.exit("no excerpt")

def quotes(block, lines):
    at = 0
    for line in block.strip().splitlines():
        if line.strip() != "...":
            try:
                at = lines.index(line.strip(), at) + 1
            except ValueError:
                return False
    return True

for block in blocks:
    if not any(quotes(block, lines) for lines in sources):
        sys.exit("not quoted as it is:\n" + block)
PY
    fail "docs/installers.md quotes examples/pump-station-console.wxs, opclist.wxi or opcreg-msi.wxi not as it is"

mkdir "$work/programs"
cp "$opcreg" "$opclist" "$work/programs/"
many_objects "$work/objects.txt"
msi=$work/pump-station.msi
python3 "$source_dir/examples/build-msi.py" "$source_dir/examples/pump-station-console.wxs" -o "$msi" \
    -D PROGRAMS="$work/programs" -D OBJECTS="$work/objects.txt"

# A second product, as another author writes one with the same include: a
# boiler house that asks for SHARED too.
mkdir "$work/boiler"
cp "$source_dir/examples/opclist.wxi" "$work/boiler/"
printf 'Котельная №1\tBOILER-HOUSE-1\r\nОбщий узел\tSHARED\r\n' >"$work/boiler/objects.txt"
cat >"$work/boiler/boiler-house.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Boiler house" Version="1.0.0" Language="1049"
           Manufacturer="Boiler house" UpgradeCode="9A0F3C1E-5B7D-4E21-8C3A-2F6D1B0E7A55">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="programs.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Boiler house">
          <Component Id="Objects" Guid="5C2E8F47-1D3B-4A69-B0E2-7F4C9D1A3E86">
            <File Id="objects.txt" Name="objects.txt" Source="objects.txt" KeyPath="yes"/>
            <RemoveFile Id="Record" Name="objects.record" Property="INSTALLDIR" On="uninstall"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="House" Level="1">
      <ComponentRef Id="Objects"/>
    </Feature>
    <?define OpcListExe = "$(var.PROGRAMS)/opclist.exe"?>
    <?define OpcListObjects = "[INSTALLDIR]objects.txt"?>
    <?define OpcListRecord = "[INSTALLDIR]objects.record"?>
    <?define OpcListLog = "[TempFolder]pump-station-opclist.log"?>
    <?include opclist.wxi?>
  </Product>
</Wix>
WXS
boiler_msi=$work/boiler-house.msi
(cd "$work/boiler" && python3 "$source_dir/examples/build-msi.py" boiler-house.wxs -o "$boiler_msi" \
    -D PROGRAMS="$work/programs")

# The add runs inside the installation script once the files are in, its
# rollback action just before it; the undo before the files go, the add that
# puts its objects back just before it.
msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' | awk -F'\t' 'NR > 3 {print $1, $3}' >"$work/sequence"
at() { awk -v a="$1" '$1 == a {print $2}' "$work/sequence"; }
for span in "InstallFiles OpcListUndoAdd OpcListAdd InstallFinalize" \
            "InstallInitialize OpcListRedoAdd OpcListUndo RemoveFiles" \
            "AppSearch OpcListNoServer OpcListNoServer LaunchConditions"; do
    read -r after undo action before <<<"$span"
    [ -n "$(at "$action")" ] && [ -n "$(at "$undo")" ] || fail "$action or $undo is not in the sequence"
    (( $(at "$after") < $(at "$undo") && $(at "$undo") <= $(at "$action") && $(at "$action") < $(at "$before") )) ||
        fail "$undo ($(at "$undo")) and $action ($(at "$action")) are not between $after and $before"
done
(( $(at OpcListUndoAdd) + 1 == $(at OpcListAdd) && $(at OpcListRedoAdd) + 1 == $(at OpcListUndo) )) ||
    fail "a rollback action is not just before the action it undoes"

app="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/Pump station"
boiler_app="$(dirname "$app")/Boiler house"
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
opclist_log=$temp/pump-station-opclist.log
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} opclist\[[0-9]+\] '
# opclist.exe's log of a step, without carriage returns; shown as well.
read_log() {
    [ -e "$opclist_log" ] || fail "$1: no pump-station-opclist.log"
    tr -d '\r' <"$opclist_log" >"$work/opclist.txt"
    echo "--- pump-station-opclist.log, $1:"
    grep -v ': \(added\|already listed\|removed [0-9]*\|not listed\)$' "$work/opclist.txt" || true
}
log_has() {  # a line (an extended regular expression after the stamp), what
    grep -qE "$stamp$1" "$work/opclist.txt" || fail "$2: pump-station-opclist.log has no line '$1'"
}
msiexec() {  # msiexec's arguments; sets $status
    status=0
    timeout 120 wine msiexec "$@" /qn || status=$?
}
uninstall_quietly() {
    wine msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || true
    wine msiexec /x "$(winpath "$boiler_msi")" /qn >/dev/null 2>&1 || true
    rm -rf "$app" "$boiler_app"
}
trap 'uninstall_quietly; cleanup' EXIT
uninstall_quietly
rm -f "$opclist_log"

# Listed before: another product's entry, and OBJ-001 of the objects file.
{ record 'Котёл «Север»' BOILER-7; record 'Valve 1' OBJ-001; } >"$work/before.izs"
{ cat "$work/before.izs"; entries_of "$work/objects.txt" 2; } >"$work/installed.izs"
{ cat "$work/installed.izs"; record 'Котельная №1' BOILER-HOUSE-1; } >"$work/both.izs"
{ cat "$work/before.izs"; record 'Общий узел' SHARED; record 'Котельная №1' BOILER-HOUSE-1; } >"$work/boiler-only.izs"
expect_list() {  # the expected list, what
    cmp -s "$list" "$1" || fail "$2: the list is not as expected ($(cmp "$list" "$1" 2>&1 | head -1 || true))"
}
new_server() {  # a server of its own for each case, so that none inherits another's state
    server=$work/server-$1
    list=$server/prop.izs
    install_server "$server"
}

# Installation: the 199 objects not listed yet added in one call, in the
# file's order with their titles in code page 1251; the record kept in the
# installation's folder.
new_server main
cp "$work/before.izs" "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
expect_list "$work/installed.izs" "installation"
cmp -s "$app/opclist.exe" "$opclist" && cmp -s "$app/opcreg.exe" "$opcreg" && cmp -s "$app/objects.txt" "$work/objects.txt" ||
    fail "the installation did not put opclist.exe, opcreg.exe and objects.txt in $app"
[ -f "$app/objects.record" ] || fail "the installation keeps no record in $app"
read_log "installation"
[ "$(grep -c 'command: .*--add-all' "$work/opclist.txt")" = 1 ] || fail "the installation did not add its objects in one call"
log_has 'OBJ-001: already listed$' "installation"
log_has 'SHARED: added$' "installation"
log_has 'in all: 199 added, 1 already listed, ' "installation"
log_has 'status 0$' "installation"

# Installing again duplicates nothing; it adds back an object the list lost.
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
expect_list "$work/installed.izs" "second installation"
truncate -s $(( $(stat -c %s "$list") - 112 )) "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the third installation ended with exit status $status"
expect_list "$work/installed.izs" "installation over a list that lost SHARED"

# A second product asks for SHARED, listed already, and adds its own object.
rm -f "$opclist_log"
msiexec /i "$(winpath "$boiler_msi")"
[ "$status" = 0 ] || fail "the boiler house's installation ended with exit status $status"
expect_list "$work/both.izs" "the boiler house's installation"
read_log "the boiler house's installation"
log_has 'SHARED: already listed$' "the boiler house's installation"

# The pump station's uninstallation: its objects go but OBJ-001, listed
# before it, and SHARED, which the boiler house still asks for.
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation ended with exit status $status"
expect_list "$work/boiler-only.izs" "the pump station's uninstallation"
[ ! -e "$app" ] || fail "the uninstallation left $app: $(ls -A "$app" | tr '\n' ' ')"
# The boiler house's: SHARED goes with it.
msiexec /x "$(winpath "$boiler_msi")"
[ "$status" = 0 ] || fail "the boiler house's uninstallation ended with exit status $status"
expect_list "$work/before.izs" "the boiler house's uninstallation"
[ ! -e "$boiler_app" ] || fail "the uninstallation left $boiler_app: $(ls -A "$boiler_app" | tr '\n' ' ')"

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
! grep -aqE 'InstallInitialize|InstallFiles|OpcListAdd' "$log" || fail "without a server the installation went past its launch condition"
read_log "no server"
grep -qF "the server is not installed for this user: HKEY_CURRENT_USER\\${server_key#HKCU\\}" "$work/opclist.txt" ||
    fail "pump-station-opclist.log does not tell that the server is missing, naming its key"
log_has 'status 3$' "no server"
expect_list "$work/before.izs" "installation without a server"
[ ! -e "$app" ] || fail "the installation without a server left $app"

# An uninstallation after the server has gone has nothing to undo and ends
# well; it leaves the record alone in the folder, for an undo once the
# server is back.
new_server gone
cp "$work/before.izs" "$list"
msiexec /i "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
remove_server
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation without a server ended with exit status $status"
expect_list "$work/installed.izs" "uninstallation without a server"
[ "$(ls -A "$app")" = objects.record ] || fail "the uninstallation without a server left in $app: $(ls -A "$app" | tr '\n' ' ')"
rm -r "$app"

# A failed installation leaves the list as it was, whatever was listed before
# (another product's entry alone, or with objects of the file under other
# titles), and nothing of itself:
# - its add fails: the record's name is taken by a folder, so the add stops
#   before it changes anything; the log names the record and the reason;
# - a step after the add fails (an action the test puts in after it): the
#   rollback takes back the objects this installation added, which the log
#   shows added and removed again, and only those.
cp "$msi" "$work/fails-after.msi"
fail_after() {  # package, the action, its condition: a deferred action after it that ends with status 2
    msibuild "$1" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailAfter$2', 1026, 'opclist', '--no-such-form')"
    msibuild "$1" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailAfter$2', '$3', $(( $(at "$2") + 1 )))"
}
fail_after "$work/fails-after.msi" OpcListAdd 'NOT REMOVE'
{ cat "$work/before.izs"; record 'Задвижка «3» (прежняя)' OBJ-003; record 'Valve 5 (old)' OBJ-005; } >"$work/listed-before.izs"
for fault in add after; do
    for before in before listed-before; do
        what="$before, the $fault fails"
        new_server "$fault-$before"
        cp "$work/$before.izs" "$list"
        rm -rf "$opclist_log" "$app"
        package=$msi
        case $fault in
            add) mkdir -p "$app/objects.record" ;;
            after) package=$work/fails-after.msi ;;
        esac
        msiexec /i "$(winpath "$package")"
        [ "$status" != 0 ] || fail "$what: the installation ended with exit status 0"
        expect_list "$work/$before.izs" "$what"
        read_log "$what"
        case $fault in
            add)
                log_has 'failed: .*objects\.record: .*\(system code 5\)$' "$what"
                log_has 'status 5$' "$what"
                rmdir "$app/objects.record"
                ;;
            after)
                # The add did its work, and the rollback took it back.
                log_has 'in all: 19[0-9] added, [0-9]+ already listed' "$what"
                log_has 'OBJ-002: removed 1$' "$what"
                ;;
        esac
        [ ! -e "$app" ] || [ -z "$(ls -A "$app")" ] || fail "$what: the failed installation left in $app: $(ls -A "$app" | tr '\n' ' ')"
        rm -rf "$app"
    done
done

# A failed uninstallation (a step after the undo fails) puts the objects back
# under the same record, from the objects file still in place: the list as
# installed, and the next uninstallation takes them back as before.
cp "$msi" "$work/fails-undo.msi"
fail_after "$work/fails-undo.msi" OpcListUndo 'REMOVE~="ALL"'
new_server fails-undo
cp "$work/before.izs" "$list"
msiexec /i "$(winpath "$work/fails-undo.msi")"
[ "$status" = 0 ] || fail "the installation to fail its uninstallation ended with exit status $status"
rm -f "$opclist_log"
msiexec /x "$(winpath "$work/fails-undo.msi")"
[ "$status" != 0 ] || fail "the uninstallation whose last step fails ended with exit status 0"
read_log "the uninstallation fails"
[ "$(grep -c 'command: .*--add-all' "$work/opclist.txt")" = 1 ] || fail "the failed uninstallation did not add the objects back"
log_has 'status 0$' "the uninstallation fails"
expect_list "$work/installed.izs" "the uninstallation fails"
[ -f "$app/objects.record" ] || fail "the failed uninstallation left no record in $app"
msiexec /x "$(winpath "$msi")"
[ "$status" = 0 ] || fail "the uninstallation after the failed one ended with exit status $status"
expect_list "$work/before.izs" "the uninstallation after the failed one"
echo "PASS"

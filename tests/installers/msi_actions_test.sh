#!/usr/bin/env bash
# The MSI example, through the custom actions of opcreg-msi.dll, as an
# author builds and ships it: examples/pump-station.wxs, which stores its
# objects file in the package and includes opcreg-msi.wxi, built by
# examples/build-msi.py and run by msiexec /qn /l*v; beside it another
# author's product with the same include. Judged by the list's bytes and by
# msiexec's own log alone: 200 objects registered in one action, a line for
# each in the log; installing again changes nothing; the uninstallation
# keeps an object listed before and one that another product asks for, which
# goes with that product; a step failing after the add, or the add itself,
# leaves the list byte for byte and the reason in the log (1603); without a
# server the installation ends with 1603 and its log names the key; no
# window appears at any of these.
#   $5 opcreg-msi.dll
source "$(dirname "$0")/common.sh"
dll=$5

command -v wixl >/dev/null || fail "wixl is missing: scripts/setup installs Debian's wixl"
command -v msibuild >/dev/null || fail "msibuild is missing: scripts/setup installs Debian's msitools"

# A product of the author's: its objects in the package, the include as shipped.
product() {  # folder, name, upgrade code, component's code, objects file
    mkdir -p "$1"
    cp "$source_dir/examples/opcreg-msi.wxi" "$dll" "$1/"
    cp "$5" "$1/objects.txt"
    cat >"$1/product.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="$2" Version="1.0.0" Language="1049" Manufacturer="$2" UpgradeCode="$3">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="$2">
          <Component Id="Objects" Guid="$4">
            <File Id="objects.txt" Name="objects.txt" Source="objects.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="Objects"/>
    </Feature>
    <Binary Id="ProductObjects" SourceFile="objects.txt"/>
    <Property Id="OPCREG_OBJECTS" Value="ProductObjects"/>
    <?include opcreg-msi.wxi?>
  </Product>
</Wix>
WXS
    (cd "$1" && python3 "$source_dir/examples/build-msi.py" product.wxs -o product.msi -D OPCREG_MSI_DLL=opcreg-msi.dll)
}
many_objects "$work/objects.txt"
mkdir "$work/programs"
cp "$opcreg" "$opclist" "$dll" "$work/programs/"
station=$work/pump-station.msi
python3 "$source_dir/examples/build-msi.py" "$source_dir/examples/pump-station.wxs" -o "$station" \
    -D PROGRAMS="$work/programs" -D OBJECTS="$work/objects.txt"
printf 'Общий узел\tSHARED\r\nКотельная\tBOILER-1\r\n' >"$work/boiler-objects.txt"
product "$work/boiler" Boiler 7A9C1E3B-5D2F-4068-8B1A-3C5E7F9A1B2D 2B4D6F8A-1C3E-4A5B-9D7F-0E2C4A6B8D1F \
    "$work/boiler-objects.txt"
boiler=$work/boiler/product.msi

# A step after the add that fails: the rollback takes the add back. The step
# is the add's entry under an Id no CustomActionData is handed to.
cp "$station" "$work/fails-after.msi"
msibuild "$work/fails-after.msi" -q \
    "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailAfter', 1025, 'OpcregActions', 'RegisterObjects')"
msibuild "$work/fails-after.msi" -q \
    "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailAfter', 'NOT REMOVE', 4003)"

# msiexec under opcwatch, which tells every window that comes up; its log
# read back. Sets $status.
msiexec() {  # the log's name, msiexec's arguments
    local log=$work/$1.log
    shift
    timeout 120 wine "$opcwatch" 'C:\windows\system32\msiexec.exe' "$@" /qn /l*v "$(winpath "$log")" \
        >"$work/watch.txt" || true
    status=$(tr -d '\r' <"$work/watch.txt" | sed -n 's/^ended with exit status \([0-9]*\).*/\1/p')
    ! grep -v '^ended with ' "$work/watch.txt" | grep -q . || fail "$* showed a window: $(tr -d '\r' <"$work/watch.txt")"
    tr -d '\r' <"$log" | iconv -f CP1251 -t UTF-8 >"$work/msi.txt"
}
log_has() {  # a line of the actions (an extended regular expression after their mark), what
    grep -qE "^opcreg-msi: $1" "$work/msi.txt" || fail "$2: msiexec's log has no line 'opcreg-msi: $1'"
}
expect_list() {  # the expected list, what
    cmp -s "$list" "$1" || fail "$2: the list is not as expected ($(cmp "$list" "$1" 2>&1 | head -1 || true))"
}
uninstall_quietly() {
    for msi in "$station" "$boiler"; do wine msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || true; done
}
trap 'uninstall_quietly; cleanup' EXIT
uninstall_quietly

server=$work/server
list=$server/prop.izs
install_server "$server"
{ record 'Котёл «Север»' BOILER-7; record 'Valve 1' OBJ-001; } >"$work/before.izs"
cp "$work/before.izs" "$list"
{ cat "$work/before.izs"; entries_of "$work/objects.txt" 2; } >"$work/installed.izs"

# Installation: the programs installed, and the 199 objects not listed yet
# added by one action, in the file's order with their titles in code page
# 1251, each told in msiexec's own log.
app="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/Pump station"
msiexec install /i "$(winpath "$station")"
[ "$status" = 0 ] || fail "the installation ended with exit status $status"
expect_list "$work/installed.izs" "installation"
cmp -s "$app/opclist.exe" "$opclist" && cmp -s "$app/opcreg.exe" "$opcreg" ||
    fail "the installation did not put opclist.exe and opcreg.exe in $app"
# The product's record, named by its product code.
records=$(dirname "$app")/opcreg
code_of() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
[ -f "$records/$(code_of "$station").record" ] || fail "the installation keeps no record in $records"
log_has 'OBJ-001: already listed$' "installation"
log_has 'OBJ-002: added$' "installation"
log_has 'in all: 199 added, 1 already listed, 0 entries removed, 0 not listed, 0 stored otherwise$' "installation"
[ "$(grep -c '^opcreg-msi: OBJ-[0-9]*: ' "$work/msi.txt")" = 199 ] || fail "the log does not tell each object once"

# Installing again changes nothing. (Wine's msiexec /f ends with 1 and
# writes no log: a repair of its own is not run here.)
msiexec again /i "$(winpath "$station")"
[ "$status" = 0 ] || fail "the second installation ended with exit status $status"
expect_list "$work/installed.izs" "second installation"
log_has 'in all: 0 added, 200 already listed, ' "second installation"

# Another product asks for SHARED, listed by now, and one of its own.
msiexec boiler /i "$(winpath "$boiler")"
[ "$status" = 0 ] || fail "the boiler's installation ended with exit status $status"
log_has 'SHARED: already listed$' "the boiler's installation"
{ cat "$work/installed.izs"; record 'Котельная' BOILER-1; } >"$work/both.izs"
expect_list "$work/both.izs" "the boiler's installation"

# The station's uninstallation keeps OBJ-001 (listed before it) and SHARED
# (the boiler asks for it); the boiler's takes SHARED.
msiexec uninstall /x "$(winpath "$station")"
[ "$status" = 0 ] || fail "the uninstallation ended with exit status $status"
log_has 'OBJ-001: kept: listed before this installation' "uninstallation"
log_has 'SHARED: kept: another installation asked for it too$' "uninstallation"
{ cat "$work/before.izs"; record 'Общий узел' SHARED; record 'Котельная' BOILER-1; } | cmp -s - "$list" ||
    fail "the station's uninstallation did not keep OBJ-001 and SHARED alone"
msiexec boiler-uninstall /x "$(winpath "$boiler")"
[ "$status" = 0 ] || fail "the boiler's uninstallation ended with exit status $status"
expect_list "$work/before.izs" "the boiler's uninstallation"
# The products' records went with them.
for msi in "$station" "$boiler"; do
    [ ! -e "$records/$(code_of "$msi").record" ] || fail "the uninstallation left $records/$(code_of "$msi").record"
done
[ ! -e "$app" ] || fail "the uninstallation left $app: $(ls -A "$app" | tr '\n' ' ')"

# A step after the add fails: the rollback takes back what the add added,
# byte for byte, and the log shows both.
msiexec fails-after /i "$(winpath "$work/fails-after.msi")"
[ "$status" = 1603 ] || fail "a failing installation ended with exit status $status, not 1603"
expect_list "$work/before.izs" "a failing installation"
log_has 'in all: 199 added' "a failing installation"
log_has 'CustomActionData names no record' "a failing installation"
log_has 'OBJ-002: removed 1$' "a failing installation"
[ ! -e "$records/$(code_of "$work/fails-after.msi").record" ] || fail "the rolled back installation left its record"

# The add fails (the list is a folder): 1603, the reason in the log in
# opclist.exe's words and code, nothing changed.
server=$work/server-folder
list=$server/prop.izs
install_server "$server"
mkdir "$list"
msiexec add-fails /i "$(winpath "$station")"
[ "$status" = 1603 ] || fail "a failing add ended with exit status $status, not 1603"
log_has 'failed: .*prop\.izs: is a folder \(system code 5\)$' "a failing add"
[ -d "$list" ] && [ -z "$(ls -A "$list")" ] || fail "a failing add changed the folder named as the list"
server=$work/server
list=$server/prop.izs

# No server: 1603, and the log names the key.
remove_server
msiexec no-server /i "$(winpath "$station")"
[ "$status" = 1603 ] || fail "without a server the installation ended with exit status $status, not 1603"
grep -qF "opcreg-msi: the server is not installed for this user: HKEY_CURRENT_USER\\${server_key#HKCU\\}" \
    "$work/msi.txt" || fail "without a server msiexec's log does not name the key"
expect_list "$work/before.izs" "an installation without a server"

#!/usr/bin/env bash
# Builds the package of a build tree and checks the zip: in one folder named
# after it, exactly the two programs as built, the usage text with Windows
# line ends and the installer examples as they are in the sources; the programs
# stripped (their debug information stays beside the build) and small, each
# with its own version resource and a manifest, and no build folder inside.
#   $1 the build tree (build/win64 or build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/name-failures"
build=$(cd "$1" && pwd)
here=$(dirname "$0")
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

quietly cmake --build "$build" --target package
zips=("$build"/opcreg-*.zip)
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "expected one opcreg-*.zip in $build, found: ${zips[*]}"
zip=${zips[0]}
version=$(basename "$zip" | sed -E 's/^opcreg-([0-9.]+)-.*\.zip$/\1/')
# opcreg.exe is held to 300,000 bytes; opclist.exe, which has more to say
# (its usage, its reasons, the objects file) and more to do (an
# installation's undo and rollback), to 340,000. The 32-bit programs carry their exception
# tables (.eh_frame, about 77 KB) and larger code: stripped, opcreg.exe is
# about 371 KB and opclist.exe 410 KB there, 296 KB and 337 KB in 64 bits.
# opcreg-msi.dll carries the list's operations and the undo, without a usage
# to tell: about 306 KB, and 380 KB in 32 bits.
case $zip in
*-win32.zip) most_opcreg=400000 most_opclist=420000 most_msi=400000 ;;
*) most_opcreg=300000 most_opclist=340000 most_msi=320000 ;;
esac
listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
case $listing in *.debug*) fail "$zip holds debug information: $listing" ;; esac
top=$(basename "$zip" .zip)
examples=(build-msi.py objects.txt opclist.nsh opclist.wxi opcreg-msi.wxi pump-station-console.wxs pump-station.nsi pump-station.wxs register.cmd)
want=$(printf '%s\n' "$top/USAGE.txt" "${examples[@]/#/$top/examples/}" "$top/opclist.exe" "$top/opcreg.exe" \
    "$top/opcreg-msi.dll" | sort | tr '\n' ' ')
[ "$listing" = "$want" ] || fail "$zip holds: $listing, not $want"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
work=$unpacked/$top
for example in "${examples[@]}"; do
    cmp "$work/examples/$example" "$root/examples/$example" || fail "the packaged example $example is not the source's"
done

objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$objdump" ] || fail "no objdump in $build/CMakeCache.txt"
for built in app/opcreg tools/opclist; do
    exe=$(basename $built)
    file="$work/$exe.exe"
    cmp "$file" "$build/$built.exe" || fail "the packaged $exe.exe is not the one built"
    size=$(stat -c %s "$file")
    most=most_$exe
    [ "$size" -le "${!most}" ] || fail "$exe.exe is $size bytes, more than ${!most}"
    sections=$("$objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
    ! grep -q '^\.debug' <<<"$sections" || fail "$exe.exe carries debug sections:" $sections
    # The debug information is kept beside the build, and the program names it.
    [ -s "$build/$built.exe.debug" ] || fail "no $exe.exe.debug beside the built program"
    grep -qx '\.gnu_debuglink' <<<"$sections" || fail "$exe.exe does not name its debug file"

    resources=$(python3 "$here/pe_resources.py" "$file") || fail "cannot read the resources of $exe.exe"
    info=$(sed -n 's/^version //p' <<<"$resources")
    for want in "OriginalFilename=$exe.exe" "FileVersion=$version" "ProductVersion=$version"; do
        grep -qF " $want " <<<" $info " || fail "$exe.exe's version resource lacks $want: ${info:-none}"
    done
    for field in FileDescription CompanyName LegalCopyright; do
        grep -q "$field=[^ ]" <<<"$info" || fail "$exe.exe's version resource has no $field"
    done
    grep -q '^manifest .*<requestedExecutionLevel level="asInvoker"' <<<"$resources" ||
        fail "$exe.exe has no manifest asking for asInvoker: $resources"

    # No folder of this machine: neither the sources' nor the build's.
    for folder in "$root" "$build"; do
        ! { strings -a "$file"; strings -a -el "$file"; } | grep -qF "$folder" ||
            fail "$exe.exe holds the folder $folder"
    done
done
# The console program links no window toolkit: nothing of user32 (whose load
# every start of a console program would pay for) and nothing of gdi32.
imports=$("$objdump" -p "$work/opclist.exe" | awk '/DLL Name:/ { dll = toupper($3); print dll; next } /^$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print dll ":" $3 }')
grep -q '^KERNEL32\.DLL:CreateFileW$' <<<"$imports" || fail "cannot read opclist.exe's imports"
! grep -q '^\(USER32\|GDI32\)\.DLL' <<<"$imports" ||
    fail "opclist.exe imports the window library:" $(grep '^\(USER32\|GDI32\)\.DLL' <<<"$imports")
# Nor the registry's library at its start: a call given its list never reads
# the registry, and its load (with what it loads) cost a tenth of a start.
! grep -q '^ADVAPI32\.DLL' <<<"$imports" ||
    fail "opclist.exe loads the registry's library at its start:" $(grep '^ADVAPI32\.DLL' <<<"$imports")
grep -q '^manifest .*name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$(python3 "$here/pe_resources.py" "$work/opcreg.exe")" ||
    fail "opcreg.exe's manifest does not ask for the common controls 6 its dialogs need"
# The kept debug information names no build folder either: it is what the
# programs' debug links check.
for debug in "$build/app/opcreg.exe.debug" "$build/tools/opclist.exe.debug"; do
    ! strings -a "$debug" | grep -qF "$root" || fail "$debug holds the folder $root"
done

# The MSI custom actions: the entries the CustomAction table names, by their
# plain names in both architectures, and nothing of a window.
dll=$work/opcreg-msi.dll
cmp "$dll" "$build/msi/opcreg-msi.dll" || fail "the packaged opcreg-msi.dll is not the one built"
[ "$(stat -c %s "$dll")" -le "$most_msi" ] || fail "opcreg-msi.dll is $(stat -c %s "$dll") bytes, more than $most_msi"
! "$objdump" -h "$dll" | awk '{ print $2 }' | grep -q '^\.debug' || fail "opcreg-msi.dll carries debug sections"
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '$1 == "[" && NF == 3 { print $3 }' | tr '\n' ' ')
[ "$exports" = "PrepareObjects RegisterObjects RollbackObjects UnregisterObjects " ] ||
    fail "opcreg-msi.dll exports: ${exports:-nothing}; expected PrepareObjects RegisterObjects RollbackObjects UnregisterObjects"
! "$objdump" -p "$dll" | grep -qi 'DLL Name: \(USER32\|GDI32\)' || fail "opcreg-msi.dll imports the window library"
grep -qF " OriginalFilename=opcreg-msi.dll " <<<" $(python3 "$here/pe_resources.py" "$dll" | sed -n 's/^version //p') " ||
    fail "opcreg-msi.dll has no version resource naming it"
for folder in "$root" "$build"; do
    ! { strings -a "$dll"; strings -a -el "$dll"; } | grep -qF "$folder" || fail "opcreg-msi.dll holds the folder $folder"
done

usage="$work/USAGE.txt"
grep -q -- '--has' "$usage" || fail "USAGE.txt does not tell how to check the outcome"
[ "$(grep -c $'\r$' "$usage")" = "$(wc -l <"$usage")" ] || fail "USAGE.txt has lines without CRLF"
# Where the server is found, as the program looks for it.
key=$(sed -n 's/.*kServerKey\[\] = L"\(.*\)";.*/\1/p' "$root/registration/server.h" | sed 's/\\\\/\\/g')
[ -n "$key" ] || fail "cannot find the server key in registration/server.h"
grep -qF "HKEY_CURRENT_USER\\$key" "$usage" || fail "USAGE.txt does not name the server key HKEY_CURRENT_USER\\$key"
# Which build it is, and how it is tested.
bits=64
case $zip in *-win32.zip) bits=32 ;; esac
grep -qF "This $bits-bit build is tested" "$usage" || fail "USAGE.txt does not tell how the $bits-bit build is tested"
for form in '--add TITLE KEY' '--remove KEY' '--add-all FILE' '--remove-all FILE' '--undo FILE' '--export'; do
    grep -qF -- "opclist.exe $form" "$usage" || fail "USAGE.txt does not tell opclist.exe $form"
done
for option in '--log FILE' '--wait SECONDS' '--dry-run' '--record FILE'; do
    grep -qE -- "^ +$option " "$usage" || fail "USAGE.txt does not tell the option $option"
done
# The exit statuses, one a line, each with its meaning.
for status in 0 1 2 3 4 5; do
    grep -qE "^ +$status  [a-z]" "$usage" || fail "USAGE.txt does not tell exit status $status"
done
echo "$zip:"
unzip -l "$zip" 2>/dev/null || cmake -E tar tvf "$zip"

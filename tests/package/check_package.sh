#!/usr/bin/env bash
# Builds the package of a build tree and checks the zip holds exactly the two
# programs as built and the usage text, with Windows line ends.
#   $1 the build tree (build/win64 or build/win32)
set -euo pipefail
build=$(cd "$1" && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --build "$build" --target package >/dev/null
zips=("$build"/opcreg-*.zip)
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "expected one opcreg-*.zip in $build, found: ${zips[*]}"
zip=${zips[0]}
listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[ "$listing" = "USAGE.txt opclist.exe opcreg.exe " ] || fail "$zip holds: $listing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
cmp "$work/opcreg.exe" "$build/app/opcreg.exe" || fail "the packaged opcreg.exe is not the one built"
cmp "$work/opclist.exe" "$build/tools/opclist.exe" || fail "the packaged opclist.exe is not the one built"
grep -q -- '--has' "$work/USAGE.txt" || fail "USAGE.txt does not tell how to check the outcome"
[ "$(grep -c $'\r$' "$work/USAGE.txt")" = "$(wc -l <"$work/USAGE.txt")" ] || fail "USAGE.txt has lines without CRLF"
echo "$zip:"
unzip -l "$zip" 2>/dev/null || cmake -E tar tvf "$zip"

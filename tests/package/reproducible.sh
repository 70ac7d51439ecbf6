#!/usr/bin/env bash
# Builds the release of the last commit twice, from two clones in different
# folders (the second deeper, in another time zone and with another umask),
# 64-bit and 32-bit with their packages, and checks that the programs, their
# debug files and the zips come out byte for byte the same. What is not
# committed is not built.
#   reproducible.sh [FOLDER]   (the clones go there; default: a temporary
#                               folder, removed afterwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/name-failures"
if [ $# -ge 1 ]; then
    work=$(mkdir -p "$1" && cd "$1" && pwd)
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
commit=$(git -C "$root" rev-parse HEAD)
a=$work/repro-a
b=$work/repro-b/deeper
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

build() {  # build CLONE: the release of both architectures and their packages
    rm -rf "$1" "$1.log"
    git clone -q "$root" "$1"
    git -C "$1" checkout -q --detach "$commit"
    for arch in win64 win32; do
        # The test programs are not shipped and cost most of the build.
        (cd "$1" && cmake --preset $arch -DOPCREG_TESTS=OFF &&
            cmake --build --preset $arch -j"$(nproc)" --target package) >>"$1.log" 2>&1 ||
            { tail -n 30 "$1.log" >&2; fail "the $arch build in $1 failed (its output: $1.log)"; }
    done
}
echo "building $commit in $a and in $b"
build "$a"
(umask 027; TZ=Asia/Tokyo build "$b")

failures=0
for file in build/win64/app/opcreg.exe build/win64/app/opcreg.exe.debug \
            build/win64/tools/opclist.exe build/win64/tools/opclist.exe.debug \
            build/win32/app/opcreg.exe build/win32/app/opcreg.exe.debug \
            build/win32/tools/opclist.exe build/win32/tools/opclist.exe.debug \
            build/win64/opcreg-*-win64.zip build/win32/opcreg-*-win32.zip; do
    # shellcheck disable=SC2086  # the zips' names are patterns
    one=$(cd "$a" && echo $file) other=$(cd "$b" && echo $file)
    [ -f "$a/$one" ] && [ -f "$b/$other" ] || fail "$file was not built in both clones"
    if cmp -s "$a/$one" "$b/$other"; then
        echo "same: $(cd "$a" && sha256sum "$one")"
    else
        echo "DIFFERENT: $one"
        (cd "$a" && sha256sum "$one"); (cd "$b" && sha256sum "$other")
        cmp -l "$a/$one" "$b/$other" | head -5 || true
        failures=$((failures + 1))
    fi
done
[ $failures = 0 ] || fail "$failures file(s) differ between the two builds"
echo "both builds gave the same bytes"

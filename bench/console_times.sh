#!/usr/bin/env bash
# Wall times of registering N objects (default 1, 10 and 1000): one
# opcreg.exe per object, one opclist.exe --add per object, and one
# opclist.exe --add-all for all of them, each on an empty list of its own.
# opcreg.exe lives about a second a call: it is run for up to 10 objects.
#
#   bench/console_times.sh [BUILD_DIR] [N...]
# Run inside a Wine session (scripts/wine-session), LC_ALL=ru_RU.UTF-8.
set -euo pipefail
build=${1:-build/win64}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 10 1000)
opcreg=$build/app/opcreg.exe
opclist=$build/tools/opclist.exe
source "$(dirname "$0")/../scripts/server-key"
work=$(mktemp -d)
trap 'wine reg delete "$server_key" /f >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

server() {  # a fresh server folder, registered as the installed server
    rm -rf "$work/server" && mkdir -p "$work/server"
    wine reg add "$server_key" /v Path /t REG_SZ /d "$(winepath -w "$work/server")\\" /f >/dev/null
}
seconds() { local start=$1; echo "$(( ($(date +%s%N) - start) / 1000000 ))"; }

printf '%8s  %14s  %14s  %14s\n' objects "opcreg.exe ms" "--add ms" "--add-all ms"
for n in "${counts[@]}"; do
    : >"$work/objects.txt"
    for i in $(seq 1 "$n"); do printf 'Объект №%d\tOBJ-%05d\n' "$i" "$i" >>"$work/objects.txt"; done

    single=-
    if [ "$n" -le 10 ]; then
        server
        start=$(date +%s%N)
        for i in $(seq 1 "$n"); do wine "$opcreg" "Объект №$i" "$(printf 'OBJ-%05d' "$i")" a; done
        single=$(seconds "$start")
        [ "$(stat -c %s "$work/server/prop.izs")" = $((112 * n)) ] || { echo "opcreg.exe did not add them all" >&2; exit 1; }
    fi

    server
    start=$(date +%s%N)
    for i in $(seq 1 "$n"); do wine "$opclist" --add "Объект №$i" "$(printf 'OBJ-%05d' "$i")"; done
    each=$(seconds "$start")
    [ "$(stat -c %s "$work/server/prop.izs")" = $((112 * n)) ] || { echo "--add did not add them all" >&2; exit 1; }

    server
    start=$(date +%s%N)
    wine "$opclist" --add-all "$(winepath -w "$work/objects.txt")"
    batch=$(seconds "$start")
    [ "$(stat -c %s "$work/server/prop.izs")" = $((112 * n)) ] || { echo "--add-all did not add them all" >&2; exit 1; }

    printf '%8s  %14s  %14s  %14s\n' "$n" "$single" "$each" "$batch"
done

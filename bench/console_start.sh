#!/usr/bin/env bash
# What opclist.exe's own work adds to a console start: --has, --add and
# --remove on a list of 10^4 entries, each against the start of a bare
# console program of the same build, in rounds that run all four in turn (so
# that a change in the machine's pace meets all alike); the median of the
# rounds' wall times, and each call's ratio to the bare start.
#
#   bench/console_start.sh [BUILD_DIR] [ROUNDS]
# Run inside a Wine session (scripts/wine-session).
set -euo pipefail
build=${1:-build/win64}
rounds=${2:-9}
opclist=$build/tools/opclist.exe
bare=$build/bench/bare_console.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

list=$work/prop.izs
python3 - "$list" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    for i in range(10000):
        title, key = b"Object %05d" % i, b"KEY-%05d" % i
        f.write(bytes([len(title)]) + title.ljust(77, b"\0") + bytes([len(key)]) + key.ljust(33, b"\0"))
PY
winlist=$(winepath -w "$list")

# Microseconds of one call; a status above 1 (--has answers 1 for "no") stops the run.
us() {
    local start status=0
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || status=$?
    [ "$status" -le 1 ] || { echo "$* ended with status $status" >&2; exit 1; }
    echo $(( ($(date +%s%N) - start) / 1000 ))
}
declare -A times
for _ in $(seq 1 "$rounds"); do
    times[bare]+="$(us wine "$bare") "
    times[has]+="$(us wine "$opclist" --has KEY-05000 "$winlist") "
    times[add]+="$(us wine "$opclist" --add "Bench object" BENCH-NEW "$winlist") "
    times[remove]+="$(us wine "$opclist" --remove BENCH-NEW "$winlist") "
done
[ "$(stat -c %s "$list")" = 1120000 ] || { echo "the list did not come back to its 10^4 entries" >&2; exit 1; }

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
base=$(median "${times[bare]}")
printf '%-10s %10s %8s\n' call "median ms" ratio
for call in bare has add remove; do
    m=$(median "${times[$call]}")
    awk -v call="$call" -v m="$m" -v base="$base" 'BEGIN { printf "%-10s %10.1f %8.2f\n", call, m / 1000, m / base }'
done

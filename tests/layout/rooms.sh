#!/usr/bin/env bash
# Each room of the code includes its own headers and those of the rooms it
# stands on, never one above it or beside it (docs/development.md, Layout):
# a header out of place is named with the rule it breaks.
#   $1 the source tree
set -euo pipefail
cd "$1"
source scripts/name-failures

declare -A may=(
    [platform]="platform"
    [ui]="platform ui"
    [registration]="platform registration"
    [app]="platform ui registration app version"
    [tools]="platform registration tools version"
    [msi]="platform registration msi version"
    [harness]="platform ui registration app tools harness"
    [bench]="platform registration harness bench"
)
out_of_place=0
for room in "${!may[@]}"; do
    while IFS=: read -r file header; do
        [[ " ${may[$room]} " == *" ${header%%[/.]*} "* ]] && continue
        echo "$file includes \"$header\"; $room/ may include only: ${may[$room]}" >&2
        out_of_place=1
    done < <(grep -roE '^#include "[^"]+"' "$room" | sed -E 's/^([^:]*):#include "([^"]+)"$/\1:\2/')
done
exit $out_of_place

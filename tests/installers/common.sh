# Sourced by the installer tests. Needs a Wine session (scripts/wine-session)
# and LC_ALL=ru_RU.UTF-8: ANSI code page 1251, OEM code page 866.
#   $1 the source tree, $2 opcreg.exe, $3 opclist.exe, $4 opcwatch.exe (and $5 opcreg-msi.dll)
set -euo pipefail
source_dir=$1
opcreg=$2
opclist=$3
opcwatch=$4
source "$source_dir/scripts/name-failures"
source "$source_dir/scripts/server-key"

work=$(mktemp -d)
cleanup() {
    wine reg delete "$server_key" /f >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

winpath() { winepath -w "$1" 2>/dev/null; }

# The server key of the current user, its Path naming folder $1.
install_server() {
    mkdir -p "$1"
    wine reg add "$server_key" /v Path /t REG_SZ /d "$(winpath "$1")\\" /f >/dev/null
}
remove_server() { wine reg delete "$server_key" /f >/dev/null 2>&1 || true; }

source "$source_dir/tests/support/record.sh"

# The exit status of opclist.exe --has for key $1.
has() {
    local status=0
    wine "$opclist" --has "$1" >/dev/null 2>&1 || status=$?
    echo "$status"
}
expect_has() {
    local status
    status=$(has "$1")
    [ "$status" = "$2" ] || fail "opclist --has $1: exit status $status, expected $2"
}

# An objects file of 200 objects at $1, as an installer ships one: UTF-8,
# CRLF, a third of the titles Russian with guillemets, another third Russian
# with №; OBJ-001 to OBJ-199, then SHARED.
many_objects() {
    python3 - "$1" <<'PY'
import sys
with open(sys.argv[1], "w", encoding="utf-8", newline="") as objects:
    for i in range(1, 200):
        title = ("Задвижка «%d»", "Valve %d", "Насос №%d")[i % 3] % i
        objects.write("%s\tOBJ-%03d\r\n" % (title, i))
    objects.write("Общий узел\tSHARED\r\n")
PY
}

# The list entries of the objects file $1, in its order: what an add of it
# appends to a list that holds none of them. Lines $2 on (default 1).
entries_of() {
    local title key
    tail -n +"${2:-1}" "$1" | while IFS=$'\t' read -r title key; do
        record "$title" "${key%$'\r'}"
    done
}

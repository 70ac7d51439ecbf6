# Sourced by the installer tests. Needs a Wine session (scripts/wine-session)
# and LC_ALL=ru_RU.UTF-8: ANSI code page 1251, OEM code page 866.
#   $1 the source tree, $2 opcreg.exe, $3 opclist.exe, $4 opcwatch.exe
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

# One 112-byte list entry for title $1 and key $2 (UTF-8 here, code page 1251
# in the list), unused bytes zero.
record() {
    local title key
    title=$(printf '%s' "$1" | iconv -f UTF-8 -t CP1251 | base64 -w0)
    key=$(printf '%s' "$2" | iconv -f UTF-8 -t CP1251 | base64 -w0)
    field "$title" 77
    field "$key" 33
}
field() {
    local bytes length
    bytes=$(mktemp -p "$work")
    base64 -d <<<"$1" >"$bytes"
    length=$(stat -c %s "$bytes")
    printf "\\x$(printf %02x "$length")"
    cat "$bytes"
    head -c $((${2} - length)) /dev/zero
}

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

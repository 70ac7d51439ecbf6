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

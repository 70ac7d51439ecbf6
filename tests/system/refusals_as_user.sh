#!/usr/bin/env bash
# Refusals for real: runs opcreg.exe as an unprivileged user of this machine,
# with a Wine prefix and a wineserver of its own, against lists, temporary
# files and folders that the user may not write, and checks what the program
# showed and that nothing changed. (Run as root, nothing would be refused.)
#
#   refusals_as_user.sh BUILD_DIR      (inside a Wine session: DISPLAY is used)
#
# Exit status 77 means skipped: only root can run a program as another user.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/name-failures"
build=$(realpath "$1")
source "$root/scripts/server-key"
if [ "$(id -u)" != 0 ]; then
    echo "skipped: running the program as another user needs root"
    exit 77
fi
user=$("$root/scripts/unprivileged-user")
# The user may be unable to enter the build tree (a clone in a folder only
# root may enter): it runs copies of the programs from its own home, where its
# Wine prefix is too. One prefix serves every build tree, so runs take turns.
home=$(getent passwd "$user" | cut -d: -f6)
prefix="$home/prefix"
programs="$home/programs"
cases="$home/cases"
exec 9>"$home/lock"
flock -w 300 9 || { echo "another run has held $home/lock for 300 s" >&2; exit 1; }
rm -rf "$programs"
mkdir -p "$programs"
cp "$build/app/opcreg.exe" "$build/harness/opcwatch.exe" "$programs/"
chown -R "$user:" "$programs"
# Wine opens its current folder by its full path, which the user may not be
# allowed to follow either (it says so and starts elsewhere).
cd "$home"

as_user() {  # the lock is not handed down: a wineserver left behind would hold it
    runuser -u "$user" -- env WINEPREFIX="$prefix" WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 DISPLAY="$DISPLAY" \
        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=" "$@" 9>&-
}
as_user test -r "$programs/opcreg.exe" || { echo "$user cannot read $programs/opcreg.exe" >&2; exit 1; }
trap 'as_user wineserver -k >/dev/null 2>&1 || true; rm -rf "$cases"' EXIT
if [ ! -f "$prefix/system.reg" ]; then
    quietly as_user wineboot --init
    as_user wineserver -w
fi
as_user wineserver -p
quietly as_user wine cmd /c exit </dev/null

windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
program=$(windows_path "$programs/opcreg.exe")
failures=0

# What a folder holds: names, owners, modes, sizes, and each file's bytes.
snapshot() { (cd "$1" && ls -l --time-style=+ . | tail -n +2 && find . -type f -exec sha1sum {} + | sort); }

# run CASE FOLDER MODE EXPECTED: runs the program as the user on FOLDER and
# checks the text it showed; every file in FOLDER must come out unchanged.
run() {
    local name=$1 folder=$2 mode=$3 expected=$4
    quietly as_user wine reg add "$server_key" /v Path /t REG_SZ /d "$(windows_path "$folder/")" /f
    local before after seen
    before=$(snapshot "$folder")
    # Its exit status is judged below, with what it showed.
    seen=$(as_user wine "$programs/opcwatch.exe" "$program" "Насос №1" PUMP-1 "$mode" </dev/null 2>&1 | tr -d '\r') || true
    after=$(snapshot "$folder")
    local ok=1
    grep -qxF "$expected" <<<"$seen" || ok=0
    grep -q "ended with exit status 0 " <<<"$seen" || ok=0
    [ "$before" = "$after" ] || ok=0
    if [ $ok = 1 ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name"
        echo "  expected to see: $expected"
        echo "  the program showed:"; sed 's/^/    /' <<<"$seen"
        [ "$before" = "$after" ] || { echo "  the folder changed from:"; echo "$before"; echo "  to:"; echo "$after"; }
        failures=$((failures + 1))
    fi
}

denied='message box "opcreg": File access denied.'
entry() { printf '\x01a%076d\x02K1%031d' 0 0 | tr 0 '\000'; }
fresh() {  # a fresh folder owned by OWNER with mode MODE
    local dir=$1 owner=$2 mode=$3
    rm -rf "$dir"
    mkdir -p "$dir"
    chown "$owner" "$dir"
    chmod "$mode" "$dir"
}

fresh "$cases" "$user:" 755

# A read-only list in the user's own folder.
fresh "$cases/read-only-list" "$user:" 755
entry >"$cases/read-only-list/prop.izs"
chown "$user:" "$cases/read-only-list/prop.izs"
chmod 444 "$cases/read-only-list/prop.izs"
run "read-only list, add" "$cases/read-only-list" a "$denied"
run "read-only list, removal" "$cases/read-only-list" d "$denied"

# A list that belongs to another user.
fresh "$cases/foreign-list" "$user:" 755
entry >"$cases/foreign-list/prop.izs"
chmod 644 "$cases/foreign-list/prop.izs"
run "another user's list, add" "$cases/foreign-list" a "$denied"
run "another user's list, removal" "$cases/foreign-list" d "$denied"

# A read-only temp.tmp left behind: the removal cannot replace it.
fresh "$cases/read-only-temp" "$user:" 755
entry >"$cases/read-only-temp/prop.izs"
echo "left behind" >"$cases/read-only-temp/temp.tmp"
chown "$user:" "$cases/read-only-temp/"*
chmod 444 "$cases/read-only-temp/temp.tmp"
run "read-only temp.tmp, removal" "$cases/read-only-temp" d "$denied"

# A server folder the user may not write: no list can be created there, and
# a list of the user's there can be added to but not rebuilt.
fresh "$cases/foreign-folder" root: 755
run "folder not writable, first add" "$cases/foreign-folder" a "$denied"
fresh "$cases/foreign-folder-own-list" root: 755
entry >"$cases/foreign-folder-own-list/prop.izs"
chown "$user:" "$cases/foreign-folder-own-list/prop.izs"
run "folder not writable, removal" "$cases/foreign-folder-own-list" d "$denied"

if [ $failures -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every refusal was shown and changed nothing"

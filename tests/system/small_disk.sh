#!/usr/bin/env bash
# Mounts (or unmounts) a 2 MB file system for the tests that need a disk that
# really fills up. Mounting takes root; elsewhere nothing is mounted and those
# tests skip themselves, saying why.
#
#   small_disk.sh mount|unmount DIR
set -uo pipefail
source "$(dirname "$0")/../../scripts/name-failures"
action=$1 dir=$2
case $action in
mount)
    mkdir -p "$dir"
    mountpoint -q "$dir" && exit 0
    if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=2M,mode=0777 opcreg-small-disk "$dir" 2>/dev/null; then
        echo "a 2 MB file system is mounted at $dir"
    else
        echo "no small file system could be mounted at $dir (that takes root): the full-disk tests will skip"
    fi
    ;;
unmount)
    if mountpoint -q "$dir"; then umount "$dir"; fi
    ;;
esac
exit 0

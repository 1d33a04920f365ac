#!/bin/sh
# Runs the test binary's real-device fault rows on a 1 MiB tmpfs, mounted in
# a mount namespace of its own (unshare). Where no namespace can be had, the
# test is skipped (exit 77).
set -u
tests=$1
unshare -rm true 2>/dev/null || { echo "no mount namespace here: skipped"; exit 77; }
dir=$(mktemp -d) || exit 1
trap 'rmdir "$dir"' EXIT
unshare -rm sh -c '
    mount -t tmpfs -o size=1m muxora-small "$1" || exit 77
    MUXORA_SMALL_DEVICE="$1" "$2" --gtest_filter=FaultTable.ARealFullDevice*
' sh "$dir" "$tests"

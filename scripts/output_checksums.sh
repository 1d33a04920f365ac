#!/bin/sh
# Converts the committed fixtures and samples to every stream and file target
# and reads each result back once more, printing "sha256  steps" per output,
# so that a change meant to keep every byte can be checked against the list
# in tests/data/output_checksums.txt.
#   scripts/output_checksums.sh MUXORA            print the list
#   scripts/output_checksums.sh MUXORA --check    compare with the committed list
set -eu
muxora=$1
top=$(cd "$(dirname "$0")/.." && pwd)
list=$top/tests/data/output_checksums.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs="samples/sample.ps samples/sample_video.264
tests/data/es/h264_baseline.264 tests/data/es/h264_bframes_aud.264
tests/data/es/mpeg2_25fps.m2v tests/data/es/mpeg4_bframes.m4v
tests/data/ps/h264_b.264 tests/data/ps/h264_nob.264 tests/data/mp4/x264_4slice.264
tests/data/mp4/mpeg4.m4v tests/data/rtp/cif_main.h264
tests/data/ts/h264_bframes.ts tests/data/ts/h264_mp2.ts tests/data/ts/mpeg4_mp2.ts"
targets="ps ts rtp mp4 avi asf"
# AVI carries no absolute time: read back, it is stamped from the local clock.
clocked="avi"

# checksum IN OUT [OPTION...]: the output's sha256, or the failure's exit code
checksum() {
    in=$1 out=$2
    shift 2
    if "$muxora" convert --quiet "$@" "$in" "$out" >/dev/null 2>&1; then
        sha256sum "$out" | cut -d' ' -f1
    else
        echo "exit $?"
    fi
}

emit() {
    for in in $inputs; do
        name=$work/$(echo "$in" | tr '/' '_')
        for to in $targets; do
            echo "$(checksum "$top/$in" "$name.$to" --to "$to")  $in -> $to"
            # Our own output read back as a source.
            if [ -s "$name.$to" ] && ! echo " $clocked " | grep -q " $to "; then
                echo "$(checksum "$name.$to" "$name.$to.ps" --to ps)  $in -> $to -> ps"
            fi
        done
        echo "$(checksum "$top/$in" "$name.plain.ts" --to ts --plain)  $in -> ts --plain"
    done
}

if [ "${2:-}" = "--check" ]; then
    emit >"$work/now.txt"
    if diff -u "$list" "$work/now.txt"; then
        echo "outputs identical to $list"
    else
        echo "outputs differ from $list" >&2
        exit 1
    fi
else
    emit
fi

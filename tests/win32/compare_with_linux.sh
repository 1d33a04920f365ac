#!/bin/sh
# The Windows tool and the Linux tool, given the same inputs, write the same
# bytes for every target and answer with the same exit code; each output is
# also read back (converted to a program stream) by both, and the stream
# targets go through pipes ("-" in and out) too. Where local time
# enters (frames of an AVI source) the sizes are compared instead.
#   compare_with_linux.sh LINUX_MUXORA WINDOWS_MUXORA WORKDIR
set -eu
linux=$1
windows=$2
work=$3/compare_with_linux
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"

inputs="samples/sample.ps samples/sample_video.264 tests/data/ts/h264_mp2.ts
tests/data/ts/h264_bframes.ts tests/data/es/mpeg4_bframes.m4v tests/data/es/mpeg2_25fps.m2v"
# Every target the tool names, built or not: a refusal must match too.
targets="ps ts rtp mp4 avi asf legacy"

failures=0
compared=0
written=0
# convert LABEL SOURCE OUTPUT_NAME ARGS...: runs both tools, compares exit
# codes and bytes (sh has no local variables: names here are the function's)
convert() {
    c_label=$1 c_source=$2 c_output=$3
    shift 3
    set +e
    "$linux" convert --quiet "$@" "$c_source" "$work/linux/$c_output" >/dev/null 2>&1
    c_linux_rc=$?
    # Our own outputs are read back from each tool's own directory.
    "$windows" convert --quiet "$@" "$(echo "$c_source" | sed "s|^$work/linux/|$work/windows/|")" \
        "$work/windows/$c_output" >/dev/null 2>&1
    c_windows_rc=$?
    set -e
    compared=$((compared + 1))
    if [ "$c_linux_rc" != "$c_windows_rc" ]; then
        echo "$c_label: exit code $c_linux_rc on Linux, $c_windows_rc on Windows"
        failures=$((failures + 1))
    elif [ -f "$work/linux/$c_output" ]; then
        written=$((written + 1))
        case $c_source in
        *.avi)
            # An AVI carries no device time: the frames get theirs from the
            # clock, so only the sizes can agree.
            if [ "$(wc -c <"$work/linux/$c_output")" != "$(wc -c <"$work/windows/$c_output")" ]; then
                echo "$c_label: output sizes differ"
                failures=$((failures + 1))
            fi
            ;;
        *)
            if ! cmp -s "$work/linux/$c_output" "$work/windows/$c_output"; then
                echo "$c_label: outputs differ"
                failures=$((failures + 1))
            fi
            ;;
        esac
    fi
}

for in in $inputs; do
    base=$(basename "$in")
    for to in $targets; do
        convert "$in -> $to" "$top/$in" "$base.$to" --to "$to"
        if [ -s "$work/linux/$base.$to" ]; then
            convert "$in -> $to -> ps" "$work/linux/$base.$to" "$base.$to.ps" --to ps
        fi
    done
    convert "$in -> ts --plain" "$top/$in" "$base.plain.ts" --to ts --plain
done
# Standard input to standard output ("-"), through pipes: binary both ways.
for in in samples/sample.ps tests/data/ts/h264_mp2.ts; do
    base=$(basename "$in")
    for to in ps ts rtp; do
        "$linux" convert --quiet --to "$to" - - <"$top/$in" >"$work/linux/$base.pipe.$to" 2>/dev/null
        "$windows" convert --quiet --to "$to" - - <"$top/$in" >"$work/windows/$base.pipe.$to" 2>/dev/null
        compared=$((compared + 1))
        written=$((written + 1))
        if ! cmp -s "$work/linux/$base.pipe.$to" "$work/windows/$base.pipe.$to" ||
           ! cmp -s "$work/linux/$base.pipe.$to" "$work/linux/$base.$to"; then
            echo "$in -> $to through pipes: outputs differ"
            failures=$((failures + 1))
        fi
    done
done
echo "$compared conversions compared ($written wrote a file), $failures differ"
[ "$failures" -eq 0 ] && [ "$written" -gt 0 ]

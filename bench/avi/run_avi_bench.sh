#!/bin/sh
# AVI conversions timed against ffmpeg stream copy in the same run.
# Generates an H.264 stream of about 100 MB with ffmpeg in a temporary
# directory, makes a program stream of it with muxora and an AVI of that,
# then times PS -> AVI and AVI -> PS (file mode, target file; avi_bench
# drives the exported interface) against `ffmpeg -c copy` doing the same.
# Usage: sh bench/avi/run_avi_bench.sh [BUILD_DIR]   (default build/bench-avi)
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-avi}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target muxora avi_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
muxora="$build/tools/muxora"
bench="$build/bench/avi/avi_bench"

echo "generating the input in $work"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf noise=alls=12:allf=t -t 12 \
    -c:v libx264 -preset ultrafast -qp 20 -g 50 -f h264 "$work/in.264"
"$muxora" convert --quiet "$work/in.264" "$work/in.ps" 2>/dev/null
"$bench" ps2avi "$work/in.ps" "$work/in.avi"
ls -l "$work/in.264" "$work/in.ps" "$work/in.avi" | awk '{print $5, $NF}'
sync

now() { date +%s.%N; }
# Best of five runs each, to keep the page cache and the first run out.
best() {
    best=""
    for i in 1 2 3 4 5; do
        start=$(now); "$@" >/dev/null 2>&1; end=$(now)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

compare() {
    label=$1 mode=$2 input=$3 ours_out=$4 theirs_format=$5
    size=$(stat -c %s "$work/$input")
    ours=$(best "$bench" "$mode" "$work/$input" "$work/$ours_out")
    theirs=$(best ffmpeg -v error -y -i "$work/$input" -map 0:v -c copy -f "$theirs_format" "$work/theirs.out")
    printf '%-10s muxora %7.1f MB/s (%.3f s), ffmpeg -c copy %7.1f MB/s (%.3f s): ratio %.1f\n' \
        "$label" "$(echo "$size / $ours / 1000000" | bc -l)" "$ours" \
        "$(echo "$size / $theirs / 1000000" | bc -l)" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
}

echo
compare "PS -> AVI" ps2avi in.ps ours.avi avi
compare "AVI -> PS" avi2ps in.avi ours.ps vob

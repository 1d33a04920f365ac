#!/bin/sh
# MP4 conversions timed against ffmpeg stream copy in the same run.
# Generates an H.264 stream of about 100 MB with ffmpeg in a temporary
# directory, makes a program stream and an MP4 of it with muxora, then times
# `muxora convert` ES -> MP4, PS -> MP4 (file mode, target file),
# MP4 -> PS and MP4 -> TS against `ffmpeg -c copy` doing the same, and
# measures the reading of 10 000 and 100 000-sample files (mp4_bench).
# Usage: sh bench/mp4/run_mp4_bench.sh [BUILD_DIR]   (default build/bench-mp4)
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/bench-mp4}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target muxora mp4_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
muxora="$build/tools/muxora"

echo "generating the input in $work"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf noise=alls=12:allf=t -t 12 \
    -c:v libx264 -preset ultrafast -qp 20 -g 50 -f h264 "$work/in.264"
"$muxora" convert --quiet "$work/in.264" "$work/in.ps" 2>/dev/null
"$muxora" convert --quiet "$work/in.264" "$work/in.mp4" 2>/dev/null
ls -l "$work/in.264" "$work/in.ps" "$work/in.mp4" | awk '{print $5, $NF}'
sync

now() { date +%s.%N; }
# Best of three runs each, to keep the page cache and the first run out.
best() {
    best=""
    for i in 1 2 3; do
        start=$(now); "$@" >/dev/null 2>&1; end=$(now)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

compare() {
    label=$1 input=$2 ours_out=$3 theirs_format=$4
    size=$(stat -c %s "$work/$input")
    ours=$(best "$muxora" convert --quiet --plain "$work/$input" "$work/$ours_out")
    theirs=$(best ffmpeg -v error -y -i "$work/$input" -map 0:v -c copy -f "$theirs_format" "$work/theirs.out")
    printf '%-10s muxora %7.1f MB/s (%.3f s), ffmpeg -c copy %7.1f MB/s (%.3f s): ratio %.1f\n' \
        "$label" "$(echo "$size / $ours / 1000000" | bc -l)" "$ours" \
        "$(echo "$size / $theirs / 1000000" | bc -l)" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
}

echo
compare "ES -> MP4" in.264 ours.mp4 mp4
compare "PS -> MP4" in.ps ours.mp4 mp4
compare "MP4 -> PS" in.mp4 ours.mpg vob
compare "MP4 -> TS" in.mp4 ours.ts mpegts

echo
"$build/bench/mp4/mp4_bench" 10000 "$work"
"$build/bench/mp4/mp4_bench" 100000 "$work"
"$build/bench/mp4/mp4_bench" 1000000 "$work"

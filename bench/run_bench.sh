#!/bin/sh
# Generates an H.264 stream of more than 100 MB with ffmpeg in a temporary
# directory, measures the library's conversions to program and transport
# streams (muxora_bench), then times `muxora convert` against
# `ffmpeg -c copy` on the same inputs in the same run and prints the ratio
# (program and transport streams, and program stream to ASF and back).
# Usage: sh bench/run_bench.sh [BUILD_DIR]   (default build/bench)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target muxora muxora_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

echo "generating the input in $work"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf noise=alls=12:allf=t -t 12 \
    -c:v libx264 -preset ultrafast -qp 20 -g 50 -f h264 "$work/in.264"
"$build/tools/muxora" convert --quiet "$work/in.264" "$work/in.ps" 2>/dev/null
"$build/tools/muxora" convert --quiet "$work/in.264" "$work/in.ts" 2>/dev/null
"$build/tools/muxora" convert --quiet --plain "$work/in.264" "$work/in_plain.ts" 2>/dev/null
"$build/bench/muxora_bench" ps "$work/in.ps" "$work/in.legacy" legacy >/dev/null
"$build/tools/muxora" convert --quiet "$work/in.ps" "$work/in.asf" 2>/dev/null
ls -l "$work/in.264" "$work/in.ps" "$work/in.ts" "$work/in.asf" | awk '{print $5, $NF}'
sync

echo
"$build/bench/muxora_bench" es "$work/in.264" "$work/out_es.ps"
"$build/bench/muxora_bench" ps "$work/in.ps" "$work/out_ps.ps"
"$build/bench/muxora_bench" es "$work/in.264" "$work/out_es.ts" ts
"$build/bench/muxora_bench" ps "$work/in.ps" "$work/out_ps.ts" ts
"$build/bench/muxora_bench" ts "$work/in.ts" "$work/out_ts.ps" ps
"$build/bench/muxora_bench" ps "$work/in.ps" "$work/out_ps.legacy" legacy
"$build/bench/muxora_bench" legacy "$work/in.legacy" "$work/out_legacy.ps" ps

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

# compare INPUT TARGET_EXTENSION FFMPEG_FORMAT
compare() {
    size=$(stat -c %s "$work/$1")
    ours=$(best "$build/tools/muxora" convert --quiet --plain "$work/$1" "$work/ours.$2")
    theirs=$(best ffmpeg -v error -y -i "$work/$1" -map 0:v -c copy -f "$3" "$work/theirs.$2")
    printf '%-12s -> %-3s muxora convert %7.1f MB/s (%.3f s), ffmpeg -c copy %7.1f MB/s (%.3f s): ratio %.1f\n' \
        "$1" "$2" "$(echo "$size / $ours / 1000000" | bc -l)" "$ours" \
        "$(echo "$size / $theirs / 1000000" | bc -l)" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
}

echo
compare in.264 mpg vob
compare in.ps mpg vob
compare in.264 ts mpegts
compare in.ps ts mpegts
# ffmpeg refuses a transport stream that begins with the 40-byte header.
compare in_plain.ts mpg vob
compare in.ps asf asf
compare in.asf mpg vob

#!/bin/sh
# Makes a 4 Mbit/s H.264 program stream with ffmpeg and runs the load
# benchmark on it: 500 live transforms for 60 s unless told otherwise.
# Usage: sh bench/run_load_bench.sh [BUILD_DIR [TRANSFORMS [SECONDS]]]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target muxora load_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf noise=alls=12:allf=t -t 10 \
    -c:v libx264 -preset ultrafast -b:v 4M -maxrate 4M -bufsize 2M -g 50 -f h264 "$work/in.264"
"$build/tools/muxora" convert --quiet "$work/in.264" "$work/in.ps" 2>/dev/null
ls -l "$work/in.ps" | awk '{print $5, "bytes of program stream"}'
"$build/bench/load_bench" "$work/in.ps" "${2:-500}" "${3:-60}"

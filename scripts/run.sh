#!/bin/sh
# The main job: builds the library and the muxora tool, converts the bundled
# sample to a program stream, a plain transport stream and MP4, and shows
# the probe of each result.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
muxora_need_packages cmake make g++

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs" >/dev/null
echo "built build/run/libZTLMuxora.so and build/run/tools/muxora"

muxora=build/run/tools/muxora

# convert_and_probe OUTPUT [OPTION...]
convert_and_probe() {
    out=build/run/$1
    shift
    echo
    # -y: a run before left the same outputs.
    echo "\$ muxora convert -y $* samples/sample.ps $out" | tr -s ' '
    "$muxora" convert -y "$@" samples/sample.ps "$out"
    echo "\$ muxora probe $out"
    "$muxora" probe "$out"
}

convert_and_probe sample_converted.ps
# Without the 40-byte header, so that standard readers (ffprobe, ffplay)
# open the transport stream as it is.
convert_and_probe sample_converted.ts --plain
convert_and_probe sample_converted.mp4

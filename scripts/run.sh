#!/bin/sh
# The main job: builds the library and the muxora tool, converts the bundled
# sample and shows the probe of the result.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
muxora_need_packages cmake make g++

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs"
echo "built build/run/libZTLMuxora.so and build/run/tools/muxora"

muxora=build/run/tools/muxora
out=build/run/sample_converted.ps
echo
echo "\$ muxora convert samples/sample.ps $out"
"$muxora" convert samples/sample.ps "$out"
echo
echo "\$ muxora probe $out"
"$muxora" probe "$out"

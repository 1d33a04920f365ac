#!/bin/sh
# The main job: builds the library and the muxora tool, converts the bundled
# sample and shows the probe of the result.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
muxora_need_packages cmake make g++

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMUXORA_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"
echo "built build/release/libZTLMuxora.so"

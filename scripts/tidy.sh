#!/bin/sh
# clang-tidy's bugprone checks (.clang-tidy) over the library and the tool,
# from a clang configuration's compile commands; any finding fails.
#   sh scripts/tidy.sh [JOBS]
set -eu
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc 2>/dev/null || echo 2)}
build=build/tidy
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMUXORA_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log"; exit 1; }
run-clang-tidy -p "$build" -quiet -j "$jobs" "$PWD/(src|tools)/" > "$build/tidy.log" 2>&1 || true
# Without the colours clang-tidy puts in.
sed 's/\x1b\[[0-9;]*m//g' "$build/tidy.log" > "$build/findings.log"
if grep -qE '(warning|error): ' "$build/findings.log"; then
    grep -E -A3 '(warning|error): ' "$build/findings.log"
    echo "FAILED: clang-tidy findings (full log: $build/tidy.log)"
    exit 1
fi
echo "tidy: no bugprone findings in src/ and tools/ (log in $build/tidy.log)"

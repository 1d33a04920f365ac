#!/bin/sh
# Builds the project as on a machine without GoogleTest (its sources and its
# installed package both hidden), with the prefix a Debian package uses:
# `cmake -S . -B build && cmake --build build` works and builds no tests,
# and MUXORA_TESTS=ON then stops at configure time.
#   packager_build.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1 build=$2
rm -rf "$build"
no_gtest="-DGTEST_SOURCE_DIR=$build/no-googletest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
# shellcheck disable=SC2086
cmake -S "$source" -B "$build" $no_gtest -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
grep -q "GoogleTest not found" "$build.configure.log" ||
    { echo "configure did not say the tests are left out:"; cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j 4 > "$build.build.log" 2>&1 || { tail -n 40 "$build.build.log"; exit 1; }
for f in libZTLMuxora.so.1 tools/muxora examples/stream_mode; do
    [ -e "$build/$f" ] || { echo "the build made no $f"; exit 1; }
done
if [ -e "$build/tests/muxora_tests" ]; then
    echo "tests built without GoogleTest"
    exit 1
fi
"$build/tools/muxora" --version > /dev/null

# Asked for explicitly, missing tests are an error.
status=0
# shellcheck disable=SC2086
cmake -S "$source" -B "$build.on" $no_gtest -DMUXORA_TESTS=ON > "$build.on.log" 2>&1 || status=$?
rm -rf "$build.on"
if [ "$status" -eq 0 ] || ! grep -q "MUXORA_TESTS=ON" "$build.on.log"; then
    echo "MUXORA_TESTS=ON without GoogleTest configured (status $status):"
    cat "$build.on.log"
    exit 1
fi
echo "built without GoogleTest in $build"

#!/bin/sh
# Builds and runs the whole test suite three times: a normal build, an
# AddressSanitizer+UndefinedBehaviorSanitizer build and a 32-bit build; then
# the threaded tests under ThreadSanitizer and the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -eq 0 ]; then
        dpkg --add-architecture i386
    else
        echo "the Windows pass needs i386 packages; run as root: dpkg --add-architecture i386" >&2
    fi
fi
muxora_need_packages cmake make g++ gcc-multilib g++-multilib googletest binutils ffmpeg \
    gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly \
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32

jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

run_suite() {
    name=$1; shift
    echo "== $name build"
    cmake -S . -B "build/$name" -DMUXORA_WERROR=$werror "$@" >/dev/null
    cmake --build "build/$name" -j "$jobs"
    (cd "build/$name" && ctest -j "$jobs" --output-on-failure --no-tests=error)
}

run_suite release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite asan -DCMAKE_BUILD_TYPE=Debug -DMUXORA_SANITIZE=ON
run_suite m32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32

# ThreadSanitizer over the tests that run threads: reader threads, the switch
# timer, callbacks registered while another thread emits, the stress test.
threaded_tests='Stress*:AutoSwitch*:PlatformTimer*:PlatformLock*:PlatformThread*'
threaded_tests="$threaded_tests:CallbackMends*:*ReaderCallback*:OutputEmitterThreads*:SwitchRequest*"
threaded_tests="$threaded_tests:FileModeReader*"
threaded_tests="$threaded_tests:AviParser*:AviRoundTrip*"
threaded_tests="$threaded_tests:AsfParserFrames*"
echo "== tsan build (threaded tests)"
cmake -S . -B build/tsan -DMUXORA_WERROR=$werror -DCMAKE_BUILD_TYPE=Debug -DMUXORA_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target muxora_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build/tsan/tests/muxora_tests --gtest_filter="$threaded_tests" --gtest_brief=1
# The 32-bit Windows DLL, tool and tests, cross-compiled and run under Wine
# in a prefix of their own (no Mono or Gecko install prompts).
echo "== win32 build (under Wine)"
cmake -S . -B build/win32 -DMUXORA_WERROR=$werror -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DMUXORA_LINUX_TOOL="$PWD/build/release/tools/muxora" >/dev/null
cmake --build build/win32 -j "$jobs"
(
    export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot -i >/dev/null 2>&1 || true
    cd build/win32 && ctest -j "$jobs" --output-on-failure --no-tests=error
    wineserver -k 2>/dev/null || true
)
echo "all test builds passed"

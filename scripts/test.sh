#!/bin/sh
# Builds and runs the whole test suite three times: a normal build, an
# AddressSanitizer+UndefinedBehaviorSanitizer build and a 32-bit build, then
# the threaded tests under ThreadSanitizer, the Windows build under Wine and
# the fuzz targets for a short time each (scripts/fuzz.sh; MUXORA_FUZZ_LONG=1
# for the long form).
# Each pass prints one line; its logs stay in build/<pass>/ and are shown
# when it fails.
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
    dpkg-dev pkgconf man-db groff-base python3 \
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
    gstreamer1.0-plugins-ugly gstreamer1.0-libav mediainfo \
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32 \
    clang clang-tidy libclang-rt-14-dev

# MUXORA_JOBS sets how many builds and tests run at once (default: the cores).
jobs=${MUXORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# What a failed step shows of its log: the failed tests' own output when
# ctest left a record of them, else the log's last 80 lines.
show_failure() {
    log=$1 dir=$2
    last=$dir/Testing/Temporary/LastTest.log
    if [ -n "$dir" ] && [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ] && [ -f "$last" ]; then
        awk '/^[0-9]+\/[0-9]+ Testing: / { text = ""; failed = 0 }
             { text = text $0 "\n" }
             /^Test Failed\./ { failed = 1 }
             / end time: / { if (failed) printf "%s\n", text; failed = 0 }' "$last"
        sed -n '/tests passed/,$p' "$log"
    else
        tail -n 80 "$log"
    fi
}

# quietly LOG COMMAND...: COMMAND's output goes to LOG, of which the last
# 80 lines are shown when it fails; the script then stops.
quietly() {
    log=$1; shift
    run_logged "$log" "" "$@"
}

# quietly_tests LOG BUILD_DIR COMMAND...: the same for a ctest run in
# BUILD_DIR, showing the failed tests' own output.
quietly_tests() {
    log=$1 dir=$2; shift 2
    run_logged "$log" "$dir" "$@"
}

run_logged() {
    log=$1 dir=$2; shift 2
    if ! "$@" >"$log" 2>&1; then
        show_failure "$log" "$dir"
        echo "FAILED: $* (full log: $log)"
        exit 1
    fi
}

# One line per pass: ctest's summary; the logs stay in build/NAME.
run_suite() {
    name=$1; shift
    mkdir -p "build/$name"
    quietly "build/$name/configure.log" cmake -S . -B "build/$name" -DMUXORA_WERROR=$werror -DMUXORA_TESTS=ON "$@"
    quietly "build/$name/build.log" cmake --build "build/$name" -j "$jobs"
    quietly_tests "build/$name/test.log" "build/$name" ctest --test-dir "build/$name" -j "$jobs" --no-tests=error
    echo "$name: $(grep 'tests passed' "build/$name/test.log") (logs in build/$name)"
}

run_suite release -DCMAKE_BUILD_TYPE=Release
# clang-tidy's bugprone checks over the library and the tool (.clang-tidy).
quietly build/tidy.log sh scripts/tidy.sh "$jobs"
echo "$(tail -n 1 build/tidy.log)"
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
threaded_tests="$threaded_tests:FaultTable*"
threaded_tests="$threaded_tests:LegacyThreads*"
threaded_tests="$threaded_tests:LoadFeeders*:*/FileSwitch.*"
threaded_tests="$threaded_tests:ReleaseRunning*:FileModeRefusal*:ToolWriteError*"
mkdir -p build/tsan
quietly build/tsan/configure.log cmake -S . -B build/tsan -DMUXORA_WERROR=$werror -DCMAKE_BUILD_TYPE=Debug -DMUXORA_TSAN=ON
quietly build/tsan/build.log cmake --build build/tsan -j "$jobs" --target muxora_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    quietly build/tsan/test.log build/tsan/tests/muxora_tests --gtest_filter="$threaded_tests" --gtest_brief=1
echo "tsan (threaded tests): $(grep 'PASSED' build/tsan/test.log) (logs in build/tsan)"

# The 32-bit Windows DLL, tool and tests, cross-compiled and run under Wine
# in a prefix of their own (no Mono or Gecko install prompts); the Linux
# tool of the release pass is the one its outputs are compared with.
(
    export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p build/wine
    quietly build/wine/boot.log wineboot -i
    run_suite win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
        -DMUXORA_LINUX_TOOL="$PWD/build/release/tools/muxora"
    wineserver -k 2>/dev/null || true
)
# libFuzzer targets (clang), a short fixed time each, after the committed
# regression cases.
sh scripts/fuzz.sh

echo "all test builds passed"

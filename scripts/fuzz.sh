#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz, makes their
# seed corpora from the committed fixtures and from the tool's own output of
# them, replays the committed regression cases (fuzz/regressions/TARGET/)
# and fuzzes each target for a short fixed time.
#   MUXORA_FUZZ_SECONDS=N   seconds per target in the short form (default 12)
#   MUXORA_FUZZ_SEED=N      the short form's libFuzzer seed (default 1)
#   MUXORA_FUZZ_LONG=1      the long form instead: -runs per target from
#                           MUXORA_FUZZ_RUNS_STREAM (default 10000000) and
#                           MUXORA_FUZZ_RUNS_FILE (default 1000000), each
#                           cut at MUXORA_FUZZ_LONG_SECONDS if that is set
#   MUXORA_FUZZ_JOBS=N      targets fuzzed at once (default 2, long form 4)
# Findings stay in build/fuzz/findings/TARGET/; each target's log with its
# final figures (executions, cov, ft) in build/fuzz/logs/TARGET.log.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
muxora_need_packages cmake make clang libclang-rt-14-dev
top=$PWD
dir=$top/build/fuzz
mkdir -p "$dir/logs"

stream_targets="ps ts rtp es frame_records legacy packers api cuts"
file_targets="mp4 avi asf"

quietly() {
    log=$1; shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "FAILED: $* (full log: $log)"
        exit 1
    fi
}

quietly "$dir/configure.log" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMUXORA_FUZZ=ON -DMUXORA_TESTS=OFF
quietly "$dir/build.log" cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"

# ---- Seeds: the fixtures, and each converted by the tool to every target.
seeds=$dir/seeds
rm -rf "$seeds"
for t in $stream_targets $file_targets; do mkdir -p "$seeds/$t"; done
# keep FILE TARGET...: the first 64 KiB of FILE as a seed of each TARGET
keep() {
    file=$1; shift
    [ -s "$file" ] || return 0
    for t in "$@"; do head -c 65536 "$file" >"$seeds/$t/$(basename "$file")"; done
}
for f in tests/data/es/*.264 tests/data/es/*.m2v tests/data/es/*.m4v tests/data/ps/*.264 \
         tests/data/mp4/*.264 tests/data/mp4/*.m4v tests/data/rtp/cif_main.h264 samples/sample_video.264; do
    keep "$f" es cuts frame_records
done
for f in tests/data/ts/*.ts; do keep "$f" ts cuts; done
keep samples/sample.ps ps cuts
work=$dir/seeds.work
rm -rf "$work"; mkdir -p "$work"
for f in samples/sample.ps tests/data/es/h264_bframes_aud.264 tests/data/es/mpeg4_bframes.m4v \
         tests/data/es/mpeg2_25fps.m2v tests/data/ts/h264_mp2.ts tests/data/ts/mpeg4_mp2.ts; do
    name=$(basename "$f" | tr '.' '_')
    for to in ps ts rtp legacy mp4 avi asf; do
        out=$work/$name.$to
        ASAN_OPTIONS=detect_leaks=0 "$dir/tools/muxora" convert --quiet --to "$to" "$f" "$out" \
            >/dev/null 2>&1 || continue
        case $to in
            ps|ts|legacy) keep "$out" "$to" cuts ;;
            *) keep "$out" "$to" ;;
        esac
    done
done
rm -rf "$work"

# ---- Regression cases: every committed one replayed once.
replayed=0
for t in $stream_targets $file_targets; do
    cases=$top/fuzz/regressions/$t
    [ -d "$cases" ] || continue
    files=$(find "$cases" -type f | sort)
    [ -n "$files" ] || continue
    # shellcheck disable=SC2086
    quietly "$dir/logs/$t.regressions.log" "$dir/fuzz/fuzz_$t" -rss_limit_mb=4096 $files
    replayed=$((replayed + $(echo "$files" | wc -l)))
done

# ---- Fuzzing.
long=${MUXORA_FUZZ_LONG:-}
seconds=${MUXORA_FUZZ_SECONDS:-12}
jobs=${MUXORA_FUZZ_JOBS:-2}
[ -n "$long" ] && jobs=${MUXORA_FUZZ_JOBS:-4}
fuzz_one() {
    t=$1
    corpus=$dir/corpus/$t
    findings=$dir/findings/$t
    mkdir -p "$corpus" "$findings"
    if [ -n "$long" ]; then
        case " $file_targets " in
            *" $t "*) limit="-runs=${MUXORA_FUZZ_RUNS_FILE:-1000000}" ;;
            *) limit="-runs=${MUXORA_FUZZ_RUNS_STREAM:-10000000}" ;;
        esac
        [ -n "${MUXORA_FUZZ_LONG_SECONDS:-}" ] && limit="$limit -max_total_time=$MUXORA_FUZZ_LONG_SECONDS"
    else
        # A fixed seed: the short form explores the same inputs on every
        # machine (a slower one fewer of them), so that it tells changes of
        # the code apart from luck; the long form takes the time's seed.
        limit="-max_total_time=$seconds -seed=${MUXORA_FUZZ_SEED:-1}"
    fi
    # The corpus grows in build/fuzz/corpus; the seeds are read beside it.
    # shellcheck disable=SC2086
    "$dir/fuzz/fuzz_$t" $limit -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$t" \
        >"$dir/logs/$t.log" 2>&1
}
failed=""
running=0
pids=""
for t in $stream_targets $file_targets; do
    rm -f "$dir/logs/$t.failed"
    ( fuzz_one "$t" || { echo "$t" >"$dir/logs/$t.failed"; exit 1; } ) &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        for p in $pids; do wait "$p" || true; done
        pids=""; running=0
    fi
done
for p in $pids; do wait "$p" || true; done
for t in $stream_targets $file_targets; do
    if [ -e "$dir/logs/$t.failed" ]; then
        failed="$failed $t"
        tail -n 60 "$dir/logs/$t.log"
    fi
done

# One line per target: executions, coverage, features.
for t in $stream_targets $file_targets; do
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    last=$(grep -E '^#[0-9]+' "$dir/logs/$t.log" | tail -n 1)
    cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || echo '?')
    ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || echo '?')
    echo "  fuzz_$t: $runs runs, cov $cov, ft $ft"
done >"$dir/summary.txt"
if [ -n "$failed" ]; then
    cat "$dir/summary.txt"
    echo "FAILED: fuzz targets with findings:$failed (inputs in build/fuzz/findings)"
    exit 1
fi
echo "fuzz: $(echo $stream_targets $file_targets | wc -w) targets clean, $replayed regression cases replayed (logs in build/fuzz)"

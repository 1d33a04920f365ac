#!/bin/sh
# Times every source/target pair of `muxora convert` (one or more builds)
# against `ffmpeg -c copy` and `cat IN > NEW` of the same input, interleaved
# in one run: each round runs every side once, each writing a new file.
# Prints per pair and side the median MB/s of the input, the median user
# and system seconds and the median peak memory (GNU time), and the ratios
# of the first build to ffmpeg and to the copy.
# Usage: sh bench/run_pairs.sh [-r ROUNDS] [-s SECONDS] [-n] [-p PAIRS] BUILD...
#   ROUNDS   rounds per pair (default 5)
#   SECONDS  length of the generated 720p H.264 input at 25 fps (default 60;
#            frames of about 30 KB, as a device sends them)
#   -n       noisy pictures instead: frames of about 450 KB
#   PAIRS    pairs to run, as "h264:ps ts:mp4 ..." (default: every pair)
set -eu
rounds=5 seconds=60 pairs="" filter=null quality=""
while getopts r:s:np: opt; do
    case $opt in
        r) rounds=$OPTARG ;;
        s) seconds=$OPTARG ;;
        n) filter=noise=alls=12:allf=t quality="-qp 20" ;;
        p) pairs=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: sh bench/run_pairs.sh [-r ROUNDS] [-s SECONDS] [-n] [-p PAIRS] BUILD..." >&2; exit 2; }
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "needs GNU time ($gnu_time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
first=$1

# shellcheck disable=SC2086
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf "$filter" -t "$seconds" \
    -c:v libx264 -preset ultrafast $quality -g 50 -f h264 "$work/in.h264"
# Sources that ffmpeg reads too: streams without the 40-byte header.
for from in ps ts mp4 avi asf; do
    "$first/tools/muxora" convert --quiet --plain "$work/in.h264" "$work/in.$from" >/dev/null 2>&1
done
sync

# ffmpeg's muxer for each target; none for the legacy device stream.
muxer() {
    case $1 in
        ps) echo vob ;; ts) echo mpegts ;; legacy) echo "" ;; *) echo "$1" ;;
    esac
}
# ffmpeg's demuxer option for a source it does not probe well.
demuxer() {
    case $1 in
        h264) echo "-f h264" ;; *) echo "" ;;
    esac
}

now() { date +%s.%N; }
# measure LABEL COMMAND...: appends "elapsed user system peak_kB" to
# $work/t.LABEL (elapsed from the clock, the rest from GNU time).
measure() {
    label=$1; shift
    start=$(now)
    "$gnu_time" -f '%U %S %M' -o "$work/one" "$@" >/dev/null 2>"$work/err" || {
        echo "failed: $*" >&2; cat "$work/err" >&2; return 1; }
    end=$(now)
    echo "$(echo "$end - $start" | bc -l) $(tail -n 1 "$work/one")" >>"$work/t.$label"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# column FILE N: the median of column N
column() { awk -v n="$2" '{print $n}' "$1" | median; }

if [ -z "$pairs" ]; then
    for from in h264 ps ts mp4 avi asf; do
        for to in ps ts rtp mp4 avi asf; do pairs="$pairs $from:$to"; done
    done
fi

printf '%-12s %-14s %9s %8s %8s %9s %9s %9s\n' pair side "MB/s" "user s" "sys s" "peak MB" "/ ffmpeg" "/ cat"
for pair in $pairs; do
    from=${pair%%:*} to=${pair#*:}
    in="$work/in.$from"
    size=$(stat -c %s "$in")
    rm -f "$work"/t.*
    sides=""
    i=0
    while [ $i -lt "$rounds" ]; do
        n=1
        for build in "$@"; do
            rm -f "$work/out.$to"
            measure "b$n" "$build/tools/muxora" convert --quiet "$in" "$work/out.$to"
            n=$((n + 1))
        done
        rm -f "$work/ff.$to"
        # shellcheck disable=SC2046
        [ -z "$(muxer "$to")" ] || measure ffmpeg ffmpeg -v error -nostdin $(demuxer "$from") -i "$in" \
            -map 0:v -c copy -f "$(muxer "$to")" "$work/ff.$to"
        rm -f "$work/copy"
        measure cat sh -c 'cat "$1" >"$2"' sh "$in" "$work/copy"
        i=$((i + 1))
    done
    ff="" copy=$(column "$work/t.cat" 1)
    [ ! -f "$work/t.ffmpeg" ] || ff=$(column "$work/t.ffmpeg" 1)
    n=1
    for build in "$@"; do sides="$sides b$n"; n=$((n + 1)); done
    [ -z "$ff" ] || sides="$sides ffmpeg"
    for side in $sides cat; do
        f="$work/t.$side"
        e=$(column "$f" 1)
        name=$side
        case $side in b*) name="muxora ${side#b}" ;; esac
        to_ff=-
        [ -z "$ff" ] || to_ff=$(printf '%.2f' "$(echo "$ff / $e" | bc -l)")
        printf '%-12s %-14s %9.0f %8.2f %8.2f %9.1f %9s %9.2f\n' "$from -> $to" "$name" \
            "$(echo "$size / $e / 1000000" | bc -l)" "$(column "$f" 2)" "$(column "$f" 3)" \
            "$(echo "$(column "$f" 4) / 1024" | bc -l)" "$to_ff" "$(echo "$copy / $e" | bc -l)"
    done
done
echo "input: $(stat -c %s "$work/in.h264") bytes of H.264, $rounds rounds; builds: $*"

#!/bin/sh
# Peak memory of `muxora convert` on large inputs, per build: a transport
# stream of a little over 1 GiB and 4 GiB that ffmpeg encodes in one go
# (720p H.264 with B frames), the bare H.264 it carries, and the program
# stream the tool makes of it (read by the library's own file reader).
# Prints per build and input the peak resident memory (GNU time), the video
# frames of the summary against the frames encoded, and the bytes in and
# out; a result other than "ok" says what failed.
# Big files: run by hand, not part of the test command.
# Usage: sh bench/peak_memory.sh [-s SIZES] [-d DIR] [-n] [-a] BUILD...
#   SIZES input sizes, as "1G 4G" (the default) or "100M"; each input is a
#         little above its size
#   DIR   scratch directory (default: a new one under /tmp)
#   -n    outputs go to /dev/null through standard output (`-`), where the
#         disk cannot hold input and output together
#   -a    also the file targets MP4, AVI and ASF of the bare H.264 (with the
#         files they cut; not with -n), and the ASF file read by the library
# A build is a build directory (its tools/muxora), e.g. build/release build/m32.
set -eu
sizes="1G 4G" scratch="" to_null=0 file_targets=""
while getopts s:d:na opt; do
    case $opt in
        s) sizes=$OPTARG ;;
        d) scratch=$OPTARG ;;
        n) to_null=1 ;;
        a) file_targets="mp4 avi asf" ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ "$to_null" -eq 0 ] || file_targets=""
[ $# -ge 1 ] || { echo "usage: sh bench/peak_memory.sh [-s SIZES] [-d DIR] [-n] [-a] BUILD..." >&2; exit 2; }
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "needs GNU time ($gnu_time)" >&2; exit 2; }
for build in "$@"; do
    [ -x "$build/tools/muxora" ] || { echo "no tool in $build/tools/muxora" >&2; exit 2; }
done
if [ -z "$scratch" ]; then
    work=$(mktemp -d /tmp/muxora-peak.XXXXXX)
else
    mkdir -p "$scratch"
    work=$(mktemp -d "$scratch/muxora-peak.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT INT TERM
first=$1

# A sample of the stream: 720p at 25 fps with B frames, an I frame every
# 2 s; its size per frame tells how many frames a size takes.
encode() {
    ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v "$1" \
        -c:v libx264 -preset ultrafast -bf 2 -g 50 -f mpegts "$2"
}
encode 250 "$work/sample.ts"
sample_size=$(stat -c %s "$work/sample.ts")
rm -f "$work/sample.ts"

# The disk must hold the input and, unless -n, the output.
need_space() {
    need=$(( $1 * (2 - to_null) + (64 << 20) ))
    free=$(( $(df -Pk "$work" | awk 'NR == 2 {print $4}') * 1024 ))
    [ "$free" -ge "$need" ] || {
        echo "$work: $((free >> 20)) MiB free, $((need >> 20)) MiB needed (try -n or -d)" >&2; exit 1; }
}

printf '%-14s %-7s %-8s %12s %9s %9s %9s %12s %s\n' build input pair "bytes in" "peak MB" frames expected \
    "bytes out" result
# convert BUILD LABEL IN OUT: one conversion under GNU time, one line; the
# sizes of OUT and the files cut from it (OUT_AutoSwitch_N) add up to the
# bytes out of the summary.
convert() {
    build=$1 label=$2 in=$3 out=$4
    if [ "$to_null" -eq 1 ]; then
        target=-
    else
        target="$work/$out"
    fi
    status=0
    "$gnu_time" -f '%M' -o "$work/peak" "$build/tools/muxora" convert --quiet -y --to "${out##*.}" \
        "$in" "$target" >/dev/null 2>"$work/err" || status=$?
    peak_kb=$(tail -n 1 "$work/peak")
    video=$(sed -n 's/.*: video \([0-9]*\) .*/\1/p' "$work/err" | tail -n 1)
    out_size=$(sed -n 's/.* \([0-9]*\) bytes out.*/\1/p' "$work/err" | tail -n 1)
    verdict=ok
    [ "$status" -eq 0 ] || verdict="FAILED (exit $status)"
    if [ "$to_null" -eq 0 ]; then
        written=$(stat -c %s "$work/${out%.*}"*".${out##*.}" 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}')
        [ "$written" = "${out_size:-none}" ] || verdict="$verdict, file sizes differ"
        rm -f "$work/${out%.*}"*".${out##*.}"
    fi
    [ "${video:-0}" = "$expected" ] || verdict="$verdict, frames differ"
    [ "$peak_kb" -lt 32768 ] || verdict="$verdict, peak above 32 MB"
    printf '%-14s %-7s %-8s %12s %9s %9s %9s %12s %s\n' "$(basename "$build")" "$label" \
        "$(basename "$in" | sed 's/.*\.//'):${out##*.}" "$(stat -c %s "$in")" \
        "$(echo "scale=1; $peak_kb / 1024" | bc)" "${video:-none}" "$expected" "${out_size:-none}" "$verdict"
    [ "$status" -eq 0 ] || sed 's/^/    /' "$work/err"
}

for size in $sizes; do
    case $size in
        *G) mib=$(( ${size%G} << 10 )) ;;
        *M) mib=${size%M} ;;
        *) echo "size $size: give it as NG or NM" >&2; exit 2 ;;
    esac
    # One timeline through the whole input: a transport stream ffmpeg
    # encodes in one go, and the bare H.264 it carries.
    expected=$(( ((mib << 20) / sample_size + 1) * 250 * 21 / 20 ))
    need_space $(( expected / 250 * sample_size ))
    encode "$expected" "$work/in.ts"
    ffmpeg -v error -i "$work/in.ts" -c copy -f h264 "$work/in.h264"
    for to in ts $file_targets; do
        for build in "$@"; do convert "$build" "$size" "$work/in.h264" "out.$to"; done
    done
    if [ -n "$file_targets" ]; then
        # An ASF file beyond 4 GiB is one file: the library reads it itself.
        "$first/tools/muxora" convert --quiet "$work/in.h264" "$work/in.asf" 2>/dev/null
        rm -f "$work/in.h264"
        for build in "$@"; do convert "$build" "$size" "$work/in.asf" out.ts; done
        rm -f "$work/in.asf"
    fi
    rm -f "$work/in.h264"
    for build in "$@"; do convert "$build" "$size" "$work/in.ts" out.ps; done

    # A program stream file: the library reads it itself (file mode).
    "$first/tools/muxora" convert --quiet "$work/in.ts" "$work/in.ps" 2>/dev/null
    rm -f "$work/in.ts"
    for build in "$@"; do convert "$build" "$size" "$work/in.ps" out.ts; done
    rm -f "$work/in.ps"
done

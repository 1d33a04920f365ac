#!/bin/sh
# Times `muxora convert` of two builds against each other, interleaved in one
# run: every pair is converted by build A, then by build B, for several
# rounds, each run writing a new file; prints the median MB/s of the input
# for each side and the ratio B / A.
# Usage: sh bench/compare_builds.sh BUILD_A BUILD_B [ROUNDS]   (default 7)
set -eu
a=$1 b=$2 rounds=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -vf noise=alls=12:allf=t -t 12 \
    -c:v libx264 -preset ultrafast -qp 20 -g 50 -f h264 "$work/in.264"
for to in ps ts mp4; do "$a/tools/muxora" convert --quiet "$work/in.264" "$work/in.$to" 2>/dev/null; done
sync

now() { date +%s.%N; }
# run BUILD INPUT TARGET: seconds taken
run() {
    rm -f "$work/out.$3"
    start=$(now)
    "$1/tools/muxora" convert --quiet "$work/$2" "$work/out.$3" >/dev/null 2>&1
    end=$(now)
    echo "$end - $start" | bc -l
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-14s %12s %12s %8s\n' pair "A MB/s" "B MB/s" "B / A"
for pair in in.264:ps in.264:ts in.264:rtp in.264:mp4 in.ps:ts in.ps:ps in.ts:ps in.mp4:ps in.mp4:ts; do
    in=${pair%%:*} to=${pair#*:}
    size=$(stat -c %s "$work/$in")
    : >"$work/ta"; : >"$work/tb"
    i=0
    while [ $i -lt "$rounds" ]; do
        run "$a" "$in" "$to" >>"$work/ta"
        run "$b" "$in" "$to" >>"$work/tb"
        i=$((i + 1))
    done
    ta=$(median <"$work/ta") tb=$(median <"$work/tb")
    printf '%-14s %12.1f %12.1f %8.3f\n' "$in -> $to" "$(echo "$size / $ta / 1000000" | bc -l)" \
        "$(echo "$size / $tb / 1000000" | bc -l)" "$(echo "$ta / $tb" | bc -l)"
done

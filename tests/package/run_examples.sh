#!/bin/sh
# Runs the C examples on the bundled sample and checks what they wrote with
# muxora probe: every picture of the sample arrives.
#   run_examples.sh EXAMPLE_DIR MUXORA SAMPLE WORK_DIR
set -eu
bin=$1 muxora=$2 sample=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
frames="frames: I 3, P 72, B 0"

check_frames() {  # FILE WHAT
    if ! "$muxora" probe "$1" > "$work/probe.txt" 2>&1 || ! grep -q "^$frames" "$work/probe.txt"; then
        echo "$2: $1 does not hold the sample's pictures ($frames):"
        cat "$work/probe.txt"
        exit 1
    fi
}

# Stream mode: the sample pushed in pieces, a transport stream from the callback.
"$bin/stream_mode" "$sample" "$work/stream.ts"
check_frames "$work/stream.ts" stream_mode
grep -q "audio 74" "$work/probe.txt" || { echo "stream_mode: audio lost"; cat "$work/probe.txt"; exit 1; }

# File mode: an MP4 file (made from the sample) read by the library, polled to 100 %.
"$muxora" convert --quiet "$sample" "$work/sample.mp4" > /dev/null
"$bin/file_mode" "$work/sample.mp4" "$work/file.ps" > "$work/file_mode.txt"
grep -q "^100%" "$work/file_mode.txt" || { echo "file_mode: no 100 %"; cat "$work/file_mode.txt"; exit 1; }
check_frames "$work/file.ps" file_mode

# Live recording with auto switching every minute, run for 3 s: one file,
# no cut.
"$bin/live_recording" "$sample" "$work/cam1" 3 1
check_frames "$work/cam1.ps" live_recording
cuts=$(find "$work" -name 'cam1_*' | wc -l)
if [ "$cuts" -ne 0 ]; then
    echo "live_recording: a cut within 3 s of a 1-minute interval:"
    ls -l "$work"
    exit 1
fi

# Wrong use answers with the usage line and status 2.
status=0
"$bin/stream_mode" > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "stream_mode without arguments: status $status"; exit 1; }
echo "examples ok"

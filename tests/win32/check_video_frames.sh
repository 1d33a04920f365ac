#!/bin/sh
# Linux side of a Windows run: ffprobe reads a file the Windows build wrote
# and counts its video frames.
#   check_video_frames.sh FILE FRAMES
set -eu
file=$1
want=$2
command -v ffprobe >/dev/null 2>&1 || { echo "ffprobe is not installed"; exit 77; }
# Our files begin with the 40-byte stream header; ffprobe reads the stream after it.
got=$(tail -c +41 "$file" | ffprobe -v error -count_packets -select_streams v \
      -show_entries stream=nb_read_packets -of csv=p=0 -i - | head -n 1)
echo "$file: $got video frames"
[ "$got" = "$want" ]

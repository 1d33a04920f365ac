#!/bin/sh
# muxora.exe given paths as Windows gives them (drive letter, backslashes, a
# space in a directory name) writes the same bytes as the Linux tool, whose
# checksum is in the committed list.
#   tool_windows_paths.sh MUXORA_WINE_WRAPPER WORKDIR
set -eu
muxora=$1
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
dir="$work/windows paths"
rm -rf "$dir"
mkdir -p "$dir"
cp "$top/samples/sample.ps" "$dir/sample.ps"
in=$(winepath -w "$dir/sample.ps" 2>/dev/null)
out=$(winepath -w "$dir/sample.ts" 2>/dev/null)
case $in in
[A-Za-z]:\\*) ;;
*) echo "winepath gave no Windows path: $in"; exit 1 ;;
esac
"$muxora" convert --quiet --to ts "$in" "$out"
want=$(awk '$2 == "samples/sample.ps" && $3 == "->" && $4 == "ts" && NF == 4 { print $1 }' \
       "$top/tests/data/output_checksums.txt")
got=$(sha256sum "$dir/sample.ts" | cut -d' ' -f1)
printf "%s: %s\n" "$out" "$got"
[ -n "$want" ] && [ "$got" = "$want" ]

#!/bin/sh
# Runs every command of the manual page's EXAMPLES and the README's probe
# example as a user would, on files made here: each must succeed, and the
# README's output must be what the tool prints. The network example records
# what ffmpeg sends to a port of this run's own, for a few seconds instead
# of ten minutes; the pipe's "receiver" is cat.
#   check_examples.sh MUXORA MANUAL_PAGE README SAMPLES_DIR WORK_DIR
set -eu
muxora=$1 page=$2 readme=$3 samples=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$samples/sample.ps" cam.ps
cp "$samples/sample_video.264" cam.264
head -c 24000 /dev/zero | tr '\000' '\325' > cam.alaw
port=$((30000 + $$ % 20000))

# The commands of the EXAMPLES section: its .B lines, unescaped.
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" | sed -n 's/^\.B //p' | sed 's/\\-/-/g' > examples.txt
[ -s examples.txt ] || { echo "no examples in $page"; exit 1; }
count=0
while IFS= read -r line; do
    count=$((count + 1))
    command=$(printf '%s\n' "$line" |
        sed -e 's/^receiver |/cat cam.ts |/' -e "s,udp://0.0.0.0:5004,udp://127.0.0.1:$port," \
            -e 's/--duration 600/--duration 4/')
    case $command in
    *"muxora record"*)
        (sleep 0.5; ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 \
            -preset veryfast -f rtp "rtp://127.0.0.1:$port" > /dev/null 2>&1) &
        ;;
    esac
    if ! sh -c "M=$muxora; $(printf '%s' "$command" | sed "s,^muxora ,\$M ,; s,| muxora ,| \$M ,")" \
        > "out$count.txt" 2> "err$count.txt"; then
        echo "example $count failed: $line"
        cat "err$count.txt"
        exit 1
    fi
    wait
done < examples.txt

# The README's probe example: the command after "$ " and the lines it shows.
sed -n '/^    \$ muxora probe /,/^    \.\.\./p' "$readme" > readme_probe.txt
command=$(sed -n '1s/^    \$ muxora //p' readme_probe.txt)
input=$(printf '%s\n' "$command" | awk '{print $NF}')
mkdir -p "$(dirname "$input")"
"$muxora" convert --quiet cam.ps "$input" > /dev/null 2>&1
# shellcheck disable=SC2086
"$muxora" $command > readme_out.txt
sed -e '1d' -e '$d' -e 's/^    //' readme_probe.txt | while IFS= read -r expected; do
    case $expected in
    *...) grep -qF "${expected%...}" readme_out.txt ;;
    *) grep -qxF "$expected" readme_out.txt ;;
    esac || { echo "README: the probe does not print '$expected':"; cat readme_out.txt; exit 1; }
done
echo "$count examples of the manual page and the README's probe ran"

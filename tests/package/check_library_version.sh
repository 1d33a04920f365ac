#!/bin/sh
# The shared library's SONAME carries the major version, and every exported
# function is defined in the version node of the project version.
#   check_library_version.sh LIBRARY SONAME NODE
set -eu
lib=$1 soname=$2 node=$3
actual=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$actual" != "$soname" ]; then
    echo "SONAME is '$actual', not '$soname'"
    exit 1
fi
# objdump -T: ... DF .text size NODE name (a default version has no brackets)
symbols=$(objdump -T "$lib" | awk '$NF ~ /^ZTL_MUXORA_/ {print $(NF-1), $NF}')
count=$(printf '%s\n' "$symbols" | grep -c . || true)
if [ "$count" -ne 12 ]; then
    echo "$count exported functions, not 12:"
    printf '%s\n' "$symbols"
    exit 1
fi
other=$(printf '%s\n' "$symbols" | awk -v node="$node" '$1 != node')
if [ -n "$other" ]; then
    echo "functions outside the version node $node:"
    printf '%s\n' "$other"
    exit 1
fi
echo "$lib: SONAME $soname, 12 functions in $node"

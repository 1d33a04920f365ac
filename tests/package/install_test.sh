#!/bin/sh
# Installs the build into a scratch prefix and builds an example against the
# installed library twice, as a caller would: through pkg-config and through
# find_package(ZTLMuxora). Both run and write the same bytes as the tool
# converting from the same prefix.
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER WORK_DIR VERSION
set -eu
build=$1 source=$2 cc=$3 work=$4 version=$5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
sample=$source/samples/sample.ps
example=$source/examples/stream_mode.c

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

lib=$(find "$prefix" -name libZTLMuxora.so.1 | head -n 1)
[ -n "$lib" ] || { echo "no libZTLMuxora.so.1 under $prefix"; find "$prefix"; exit 1; }
libdir=$(dirname "$lib")
for f in include/ZTLMuxora.h bin/muxora share/man/man1/muxora.1.gz; do
    [ -f "$prefix/$f" ] || { echo "missing $f"; find "$prefix"; exit 1; }
done
for f in libZTLMuxora.so pkgconfig/ztlmuxora.pc cmake/ZTLMuxora/ZTLMuxoraConfig.cmake \
         cmake/ZTLMuxora/ZTLMuxoraConfigVersion.cmake; do
    [ -e "$libdir/$f" ] || { echo "missing $libdir/$f"; find "$prefix"; exit 1; }
done

# The installed tool converts through the installed library.
resolved=$(ldd "$prefix/bin/muxora" | awk '$1 == "libZTLMuxora.so.1" {print $3}')
case $resolved in
"$prefix"/*) ;;
*) echo "installed muxora loads libZTLMuxora.so.1 from '$resolved'"; ldd "$prefix/bin/muxora"; exit 1 ;;
esac
imported=$(nm -D --undefined-only "$prefix/bin/muxora" | grep -c 'ZTL_MUXORA_Create@ZTLMUXORA_' || true)
[ "$imported" -eq 1 ] || { echo "installed muxora does not call ZTL_MUXORA_Create of the library"; exit 1; }
# The packages' doc files are CPack's alone.
[ ! -e "$prefix/share/doc/ztlmuxora" ] || { echo "cmake --install wrote $prefix/share/doc/ztlmuxora"; exit 1; }
"$prefix/bin/muxora" --version > "$work/version.txt"
grep -qx "muxora $version (library version 0x9CCC230A)" "$work/version.txt" ||
    { echo "installed muxora --version:"; cat "$work/version.txt"; exit 1; }
"$prefix/bin/muxora" convert --quiet "$sample" "$work/tool.ts" > /dev/null

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
modversion=$(pkg-config --modversion ztlmuxora)
[ "$modversion" = "$version" ] || { echo "pkg-config says version '$modversion', not $version"; exit 1; }
flags=$(pkg-config --cflags --libs ztlmuxora | sed 's/ *$//')
[ "$flags" = "-I$prefix/include -L$libdir -lZTLMuxora" ] ||
    { echo "pkg-config for $prefix says '$flags'"; cat "$libdir/pkgconfig/ztlmuxora.pc"; exit 1; }
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror $(pkg-config --cflags ztlmuxora) "$example" \
    $(pkg-config --libs ztlmuxora) -o "$work/example_pc"
LD_LIBRARY_PATH=$libdir "$work/example_pc" "$sample" "$work/pc.ts" > /dev/null
cmp "$work/tool.ts" "$work/pc.ts"

# find_package
cmake -S "$source/tests/package/consumer" -B "$work/consumer" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DMUXORA_EXAMPLE="$example" -DMUXORA_VERSION="$version" > "$work/consumer.log"
cmake --build "$work/consumer" > "$work/consumer_build.log"
"$work/consumer/example" "$sample" "$work/cmake.ts" > /dev/null
cmp "$work/tool.ts" "$work/cmake.ts"
echo "installed into $prefix: pkg-config and find_package builds run"

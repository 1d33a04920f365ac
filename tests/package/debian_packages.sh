#!/bin/sh
# Makes the Debian packages of a build configured for the prefix /usr, checks
# their control data and contents, and unpacks them into a scratch root
# (dpkg -x; nothing is installed on this machine): the tool there runs with
# the library there, an example builds against the headers and pkg-config
# file there, and every library they load comes from the packages or from a
# package named in Depends.
#   debian_packages.sh BUILD_DIR SOURCE_DIR C_COMPILER WORK_DIR VERSION
set -eu
build=$1 source=$2 cc=$3 work=$4 version=$5
release=$version-1
release_re=$(printf '%s' "$release" | sed 's/\./\\./g')
rm -rf "$work"
mkdir -p "$work/root"
sample=$source/samples/sample.ps

(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
runtime=$work/out/ztlmuxora_${release}_$arch.deb
dev=$work/out/ztlmuxora-dev_${release}_$arch.deb
for deb in "$runtime" "$dev"; do
    [ -f "$deb" ] || { echo "no $deb:"; ls "$work/out"; cat "$work/cpack.log"; exit 1; }
done

field() {  # DEB FIELD
    dpkg-deb -f "$1" "$2"
}
expect() {  # WHAT ACTUAL PATTERN
    printf '%s\n' "$2" | grep -Eq "$3" || { echo "$1: '$2' does not match '$3'"; exit 1; }
}
dpkg-deb -I "$runtime" > "$work/runtime.info"
dpkg-deb -I "$dev" > "$work/dev.info"
expect "runtime Package" "$(field "$runtime" Package)" '^ztlmuxora$'
expect "runtime Version" "$(field "$runtime" Version)" "^$release_re\$"
expect "runtime Architecture" "$(field "$runtime" Architecture)" "^$arch\$"
depends=$(field "$runtime" Depends)
expect "runtime Depends" "$depends" '(^|, )libc6( |,|$)'
expect "runtime Depends" "$depends" '(^|, )libstdc\+\+6( |,|$)'
expect "dev Package" "$(field "$dev" Package)" '^ztlmuxora-dev$'
expect "dev Depends" "$(field "$dev" Depends)" "^ztlmuxora \\(= $release_re\\)\$"
grep -q "shlibs" "$work/runtime.info" || { echo "runtime package without shlibs:"; cat "$work/runtime.info"; exit 1; }
# A synopsis, then lines indented by one space each.
for deb in "$runtime" "$dev"; do
    if field "$deb" Description | tail -n +2 | grep -v '^ [^ ]'; then
        echo "$(basename "$deb"): description lines above are not indented by one space"; exit 1
    fi
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch
dpkg-deb -c "$runtime" | awk '{print $6}' | sed 's,^\./,,' | sort > "$work/runtime.files"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's,^\./,,' | sort > "$work/dev.files"
contains() {  # LIST FILE...
    list=$1; shift
    for f in "$@"; do
        grep -qx "$f" "$list" || { echo "$(basename "$list" .files) package lacks $f:"; cat "$list"; exit 1; }
    done
}
lacks() {  # LIST PATTERN
    if grep -E "$2" "$1"; then echo "$(basename "$1" .files) package holds the files above"; exit 1; fi
}
contains "$work/runtime.files" usr/bin/muxora "$libdir/libZTLMuxora.so.1.0" "$libdir/libZTLMuxora.so.1" \
    usr/share/man/man1/muxora.1.gz usr/share/doc/ztlmuxora/copyright usr/share/doc/ztlmuxora/changelog.Debian.gz \
    usr/share/doc/ztlmuxora/README.md
lacks "$work/runtime.files" '(include/|\.so$|pkgconfig|cmake)'
contains "$work/dev.files" usr/include/ZTLMuxora.h "$libdir/libZTLMuxora.so" \
    "$libdir/pkgconfig/ztlmuxora.pc" "$libdir/cmake/ZTLMuxora/ZTLMuxoraConfig.cmake" \
    "$libdir/cmake/ZTLMuxora/ZTLMuxoraTargets.cmake" usr/share/doc/ztlmuxora-dev/copyright \
    usr/share/doc/ztlmuxora-dev/changelog.Debian.gz usr/share/doc/ztlmuxora-dev/examples/stream_mode.c \
    usr/share/doc/ztlmuxora-dev/examples/file_mode.c usr/share/doc/ztlmuxora-dev/examples/live_recording.c
lacks "$work/dev.files" '(bin/|\.so\.1)'

root=$work/root
dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"

# Each package's copyright file (machine-readable format 1.0) and changelog,
# whose latest entry is this release.
for package in ztlmuxora ztlmuxora-dev; do
    doc=$root/usr/share/doc/$package
    head -n 1 "$doc/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        { echo "$package: copyright file not in the machine-readable format:"; cat "$doc/copyright"; exit 1; }
    grep -qx 'License: Apache-2.0' "$doc/copyright" ||
        { echo "$package: copyright file names no Apache-2.0 licence"; cat "$doc/copyright"; exit 1; }
    entry=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
    expect "$package changelog" "$entry" "^ztlmuxora \($release_re\) [a-z]+; urgency=[a-z]+\$"
done

# Every library the binaries need: in the packages, or owned by a package
# the runtime package depends on.
export LD_LIBRARY_PATH="$root/$libdir"
for elf in "$root/usr/bin/muxora" "$root/$libdir/libZTLMuxora.so.1.0"; do
    for needed in $(readelf -d "$elf" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
        [ -e "$root/$libdir/$needed" ] && continue
        # "lib => /path (address)", or "/path (address)" for the loader
        path=$(ldd "$elf" | awk -v lib="$needed" '$1 == lib {print $3} $1 ~ ("/" lib "$") {print $1}')
        [ -n "$path" ] || { echo "$(basename "$elf"): $needed not found"; ldd "$elf"; exit 1; }
        owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
            dpkg -S "${path#/usr}" 2>/dev/null || true)
        owner=$(printf '%s\n' "$owner" | head -n 1 | cut -d: -f1)
        case ", $depends," in
        *", $owner "*|*", $owner,"*) ;;
        *) echo "$(basename "$elf") needs $needed (package '$owner'), not in Depends: $depends"; exit 1 ;;
        esac
    done
done

# As the loader would find them under /usr.
resolved=$(ldd "$root/usr/bin/muxora" | awk '$1 == "libZTLMuxora.so.1" {print $3}')
[ "$resolved" = "$root/$libdir/libZTLMuxora.so.1" ] ||
    { echo "muxora loads libZTLMuxora.so.1 from '$resolved'"; ldd "$root/usr/bin/muxora"; exit 1; }
"$root/usr/bin/muxora" --version > "$work/version.txt"
grep -qx "muxora $version (library version 0x9CCC230A)" "$work/version.txt" ||
    { echo "muxora --version from the packages:"; cat "$work/version.txt"; exit 1; }
"$root/usr/bin/muxora" convert --quiet "$sample" "$work/tool.ts" > /dev/null

export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
# Installed under /usr the paths are the system's, which pkg-config leaves
# out; from the scratch root it names them under the root.
flags=$(pkg-config --cflags --libs ztlmuxora)
expect "pkg-config under /usr" "$flags" '^-lZTLMuxora *$'
export PKG_CONFIG_SYSROOT_DIR="$root"
# The examples as the package ships them, built as a user would.
for example in "$root"/usr/share/doc/ztlmuxora-dev/examples/*.c; do
    # shellcheck disable=SC2046
    "$cc" -Wall -Wextra -Werror $(pkg-config --cflags ztlmuxora) "$example" \
        $(pkg-config --libs ztlmuxora) -o "$work/$(basename "$example" .c)"
done
unset PKG_CONFIG_SYSROOT_DIR
"$work/stream_mode" "$sample" "$work/example.ts" > /dev/null
cmp "$work/tool.ts" "$work/example.ts"
cmp "$root/usr/share/doc/ztlmuxora/README.md" "$source/README.md"
gzip -dc "$root/usr/share/man/man1/muxora.1.gz" | cmp - "$source/doc/muxora.1"
grep -q 'Apache License' "$source/LICENSE" && grep -q 'Version 2.0, January 2004' "$source/LICENSE" ||
    { echo "LICENSE is not the Apache License 2.0"; exit 1; }
echo "Debian packages ok: $(basename "$runtime") $(basename "$dev")"

#!/bin/sh
# Lists what the library exports and compares it with the C API: on ELF the
# dynamic symbols by name; on a Windows DLL the PE export table by name and
# ordinal, with nothing exported by ordinal alone.
#   check_exports.sh LIBRARY [OBJDUMP]
set -eu
lib=$1
objdump=${2:-objdump}
# ordinal  name
expected="1 ZTL_MUXORA_GetOututData
2 ZTL_MUXORA_AutoSwitch
3 ZTL_MUXORA_Create
4 ZTL_MUXORA_GetTransPercent
5 ZTL_MUXORA_GetVersion
6 ZTL_MUXORA_InputData
7 ZTL_MUXORA_ManualSwitch
8 ZTL_MUXORA_RegisterOutputDataCallBack
9 ZTL_MUXORA_RegisterOutputDataCallBackEx
10 ZTL_MUXORA_Release
11 ZTL_MUXORA_Start
12 ZTL_MUXORA_Stop"
case $lib in
*.dll)
    table=$("$objdump" -p "$lib")
    # The name table gives each name's index into the address table; the
    # ordinal is that index plus the ordinal base.
    actual=$(printf '%s\n' "$table" | awk '
        /^Ordinal Base/ { base = $3 }
        /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
        names && /^$/ { names = 0 }
        names { gsub(/[][]/, " "); print $1 + base, $2 }' | sort -n)
    addresses=$(printf '%s\n' "$table" | grep -c '+base\[' || true)
    if [ "$addresses" -ne 12 ]; then
        echo "export address table holds $addresses entries, not 12"
        exit 1
    fi
    ;;
*)
    expected=$(printf '%s\n' "$expected" | cut -d' ' -f2 | sort)
    actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
    ;;
esac
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the C API:"
  printf '%s\n' "$actual" > /tmp/muxora_exports.$$
  printf '%s\n' "$expected" | diff - /tmp/muxora_exports.$$ || true
  rm -f /tmp/muxora_exports.$$
  exit 1
fi
echo "exports ok"

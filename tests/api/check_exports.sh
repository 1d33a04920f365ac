#!/bin/sh
# Lists the dynamic symbols the library defines and compares them with the C API.
set -eu
lib=$1
expected="ZTL_MUXORA_AutoSwitch
ZTL_MUXORA_Create
ZTL_MUXORA_GetOututData
ZTL_MUXORA_GetTransPercent
ZTL_MUXORA_GetVersion
ZTL_MUXORA_InputData
ZTL_MUXORA_ManualSwitch
ZTL_MUXORA_RegisterOutputDataCallBack
ZTL_MUXORA_RegisterOutputDataCallBackEx
ZTL_MUXORA_Release
ZTL_MUXORA_Start
ZTL_MUXORA_Stop"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the C API:"
  printf '%s\n' "$actual" > /tmp/muxora_exports.$$
  printf '%s\n' "$expected" | diff - /tmp/muxora_exports.$$ || true
  rm -f /tmp/muxora_exports.$$
  exit 1
fi
echo "exports ok"

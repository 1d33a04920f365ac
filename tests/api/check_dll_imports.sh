#!/bin/sh
# A Windows binary of ours imports only the system's own DLLs: the compiler
# runtime (libgcc, libstdc++, winpthreads) is linked in. With --with, the
# binaries after it import that DLL of ours too, and must.
#   check_dll_imports.sh OBJDUMP BINARY... [--with DLL BINARY...]
set -eu
objdump=$1
shift
system_dlls="kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll"
ours=""
status=0
for binary in "$@"; do
    if [ "$binary" = --with ]; then
        ours=next
        continue
    elif [ "$ours" = next ]; then
        ours=$(echo "$binary" | tr '[:upper:]' '[:lower:]')
        continue
    fi
    imports=$("$objdump" -p "$binary" | awk '/DLL Name:/ { print tolower($3) }')
    if [ -z "$imports" ]; then
        echo "$binary: no import table"
        status=1
    fi
    # shellcheck disable=SC2086
    if [ -n "$ours" ] && ! echo " $(echo $imports) " | grep -qF " $ours "; then
        echo "$binary does not import $ours"
        status=1
    fi
    for dll in $imports; do
        case " $system_dlls $ours " in
        *" $dll "*) ;;
        *) echo "$binary imports $dll, which is not a system DLL"; status=1 ;;
        esac
    done
    echo "$binary:" $imports
done
exit $status

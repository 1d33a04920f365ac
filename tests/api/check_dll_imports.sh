#!/bin/sh
# A Windows binary of ours imports only the system's own DLLs: the compiler
# runtime (libgcc, libstdc++, winpthreads) is linked in.
#   check_dll_imports.sh OBJDUMP BINARY...
set -eu
objdump=$1
shift
system_dlls="kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll"
status=0
for binary in "$@"; do
    imports=$("$objdump" -p "$binary" | awk '/DLL Name:/ { print tolower($3) }')
    if [ -z "$imports" ]; then
        echo "$binary: no import table"
        status=1
    fi
    for dll in $imports; do
        case " $system_dlls " in
        *" $dll "*) ;;
        *) echo "$binary imports $dll, which is not a system DLL"; status=1 ;;
        esac
    done
    echo "$binary:" $imports
done
exit $status

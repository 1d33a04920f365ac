# Cross-compiles the 32-bit Windows DLL, tool and tests with Debian's
# mingw-w64 i686 compiler, posix threads variant (std::thread and std::mutex
# over winpthreads). The compiler runtime (libgcc, libstdc++, winpthreads) is
# linked statically, so the binaries need only the system's own DLLs.
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MUXORA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MUXORA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MUXORA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MUXORA_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${MUXORA_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MUXORA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(MUXORA_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MUXORA_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MUXORA_STATIC_RUNTIME}")

# Tests and test discovery run the executables under Wine.
find_program(MUXORA_WINE wine)
if(MUXORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MUXORA_WINE})
endif()

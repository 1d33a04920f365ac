# Tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).

# Tests that need what only POSIX offers (a shell, /dev/full) are skipped on
# Windows; gtest prints them as filtered out.
set(MUXORA_POSIX_ONLY_TESTS
  Mp4Packer.WithoutATargetFileAPictureSizeChangeCreatesNoFile  # runs mkdir, ls and rm in a shell
)
list(JOIN MUXORA_POSIX_ONLY_TESTS ":" MUXORA_POSIX_ONLY_FILTER)
add_test(NAME unit_tests
  COMMAND muxora_tests --gtest_brief=1 "--gtest_filter=-${MUXORA_POSIX_ONLY_FILTER}")
set_tests_properties(unit_tests PROPERTIES TIMEOUT 900)

# A C caller that loads the DLL by file name and finds its functions by name
# and by ordinal.
add_executable(dll_loader ${CMAKE_CURRENT_LIST_DIR}/dll_loader.c)
target_include_directories(dll_loader PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(dll_loader ZTLMuxora)
add_test(NAME dll_loader
  COMMAND dll_loader $<TARGET_FILE:ZTLMuxora> ${CMAKE_SOURCE_DIR}/samples/sample.ps
          ${CMAKE_CURRENT_BINARY_DIR})

# What the binaries import: the system's DLLs only.
add_test(NAME dll_imports
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/api/check_dll_imports.sh ${CMAKE_OBJDUMP}
          $<TARGET_FILE:ZTLMuxora> $<TARGET_FILE:muxora_tests> $<TARGET_FILE:dll_loader>
          $<TARGET_FILE:slot_capacity>)

# The whole handle table in use at once in a 32-bit process, with the
# address space each transform takes.
add_executable(slot_capacity ${CMAKE_CURRENT_LIST_DIR}/slot_capacity.c)
target_include_directories(slot_capacity PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(slot_capacity ZTLMuxora)
add_test(NAME slot_capacity
  COMMAND slot_capacity $<TARGET_FILE:ZTLMuxora> ${CMAKE_CURRENT_SOURCE_DIR}/data/ts/h264_mp2.ts)
set_tests_properties(slot_capacity PROPERTIES TIMEOUT 600)

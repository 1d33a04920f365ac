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
target_include_directories(dll_loader PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(dll_loader ZTLMuxora)
add_test(NAME dll_loader
  COMMAND dll_loader $<TARGET_FILE:ZTLMuxora> ${CMAKE_SOURCE_DIR}/samples/sample.ps
          ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(dll_loader PROPERTIES FIXTURES_SETUP dll_loader_output)

# The transport stream the DLL wrote as its target file, read by ffprobe.
add_test(NAME dll_output_read_by_ffprobe
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_video_frames.sh
          ${CMAKE_CURRENT_BINARY_DIR}/loader_file.ts 75)
set_tests_properties(dll_output_read_by_ffprobe PROPERTIES
  FIXTURES_REQUIRED dll_loader_output SKIP_RETURN_CODE 77)

# A C caller linked against the import library; built beside the DLL so that
# the loader finds it.
add_executable(import_library ${CMAKE_CURRENT_LIST_DIR}/import_library.c)
target_link_libraries(import_library PRIVATE ZTLMuxora)
set_target_properties(import_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME import_library COMMAND import_library)

# What the binaries import: the system's DLLs only; muxora.exe ZTLMuxora.dll
# too, through which it converts.
add_test(NAME dll_imports
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/api/check_dll_imports.sh ${CMAKE_OBJDUMP}
          $<TARGET_FILE:ZTLMuxora> $<TARGET_FILE:muxora_tests> $<TARGET_FILE:dll_loader>
          $<TARGET_FILE:slot_capacity> --with $<TARGET_FILE_NAME:ZTLMuxora> $<TARGET_FILE:muxora>)

# The whole handle table in use at once in a 32-bit process, with the
# address space each transform takes.
add_executable(slot_capacity ${CMAKE_CURRENT_LIST_DIR}/slot_capacity.c)
target_include_directories(slot_capacity PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(slot_capacity ZTLMuxora)
add_test(NAME slot_capacity
  COMMAND slot_capacity $<TARGET_FILE:ZTLMuxora> ${CMAKE_SOURCE_DIR})
set_tests_properties(slot_capacity PROPERTIES TIMEOUT 600)

# The tool's conversions under Wine, checked against the committed list of
# output checksums the Linux build is checked against: the Windows build
# writes the same bytes.
if(TARGET muxora AND MUXORA_WINE)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/muxora-wine
    CONTENT "#!/bin/sh\nexec '${MUXORA_WINE}' '$<TARGET_FILE:muxora>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  add_test(NAME output_checksums
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/output_checksums.sh
            ${CMAKE_CURRENT_BINARY_DIR}/muxora-wine --check)
  set_tests_properties(output_checksums PROPERTIES TIMEOUT 900)
  # Beside a Linux build of the same tree (the README's test command passes
  # its tool): both tools, every target, byte for byte.
  set(MUXORA_LINUX_TOOL "" CACHE FILEPATH "muxora of a Linux build, to compare outputs with")
  if(MUXORA_LINUX_TOOL)
    add_test(NAME compare_with_linux
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/compare_with_linux.sh ${MUXORA_LINUX_TOOL}
              ${CMAKE_CURRENT_BINARY_DIR}/muxora-wine ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(compare_with_linux PROPERTIES TIMEOUT 900)
  endif()
  add_test(NAME tool_windows_paths
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tool_windows_paths.sh
            ${CMAKE_CURRENT_BINARY_DIR}/muxora-wine ${CMAKE_CURRENT_BINARY_DIR})
endif()

# What `cmake --install` puts under the prefix, in two components:
#   runtime  the shared library (libZTLMuxora.so.1), muxora and its manual page
#   dev      ZTLMuxora.h, the libZTLMuxora.so link, ztlmuxora.pc and the
#            CMake package (find_package(ZTLMuxora) -> ZTLMuxora::ZTLMuxora)
# and the Debian packages CPack makes of them (cpack -G DEB), each with its
# copyright file and changelog.Debian.gz in usr/share/doc/<package>.
include(CMakePackageConfigHelpers)

set(MUXORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZTLMuxora)

install(TARGETS ZTLMuxora EXPORT ZTLMuxoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/ZTLMuxora.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# man muxora, compressed as man pages are installed.
find_program(MUXORA_GZIP gzip)
set(muxora_manual ${CMAKE_SOURCE_DIR}/doc/muxora.1)
if(MUXORA_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/muxora.1.gz
    COMMAND ${MUXORA_GZIP} -9 -n -c ${muxora_manual} > ${CMAKE_BINARY_DIR}/muxora.1.gz
    DEPENDS ${muxora_manual})
  add_custom_target(muxora_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/muxora.1.gz)
  set(muxora_manual ${CMAKE_BINARY_DIR}/muxora.1.gz)
endif()
install(FILES ${muxora_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The installed muxora finds the library beside it through a relative run
# path, unless the library goes to a directory the loader searches anyway.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" muxora_system_libdir)
if(TARGET muxora AND NOT WIN32 AND muxora_system_libdir EQUAL -1)
  file(RELATIVE_PATH muxora_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(muxora PROPERTIES INSTALL_RPATH "$ORIGIN/${muxora_bin_to_lib}")
endif()

# ztlmuxora.pc names the prefix it is installed under (chosen at install
# time: --prefix, or /usr in the packages) in plain paths, which pkg-config
# leaves out of its answer where they are the system's own.
set(MUXORA_PC_PREFIX "%PREFIX%")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ztlmuxora.pc.in ${CMAKE_BINARY_DIR}/ztlmuxora.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_BINARY_DIR}/ztlmuxora.pc.in\" muxora_pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" muxora_pc \"\${muxora_pc}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/installed/ztlmuxora.pc\" \"\${muxora_pc}\")
  " COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/installed/ztlmuxora.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(EXPORT ZTLMuxoraTargets NAMESPACE ZTLMuxora:: FILE ZTLMuxoraTargets.cmake
  DESTINATION ${MUXORA_CMAKE_DIR} COMPONENT dev)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZTLMuxoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ZTLMuxoraConfig.cmake
              ${CMAKE_BINARY_DIR}/ZTLMuxoraConfigVersion.cmake
  DESTINATION ${MUXORA_CMAKE_DIR} COMPONENT dev)

# Debian packages: ztlmuxora (library and tool) and ztlmuxora-dev.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ztlmuxora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZTLMuxora developers")
set(CPACK_PACKAGE_CONTACT "ZTLMuxora developers <ztlmuxora@localhost>")
# The first line of each package's description is its synopsis.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ztlmuxora)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
# CPack indents the lines after the first itself.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "re-packs media streams between container formats without re-encoding
Program and transport streams, RTP, MP4, AVI, ASF, the legacy device stream
and bare video are turned into one another without decoding, live or from
files, cutting new files at key frames. This package holds the shared
library libZTLMuxora.so.1 and the muxora command-line tool.")
# The library's and the tool's dependencies, from the libraries they link.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ztlmuxora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "ztlmuxora (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "development files of ZTLMuxora
The C header ZTLMuxora.h, the pkg-config file ztlmuxora.pc, the CMake
package (find_package(ZTLMuxora) gives the target ZTLMuxora::ZTLMuxora)
and example programs in C.")

# The packages' doc directories: only CPack, which installs each component
# by name, puts them in; a plain `cmake --install` leaves them out.
set(MUXORA_DEBIAN_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
if(MUXORA_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND ${MUXORA_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog.Debian
            > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
  add_custom_target(muxora_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
endif()
foreach(component runtime dev)
  string(TOUPPER ${component} name)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${name}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    DESTINATION ${docdir} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(component STREQUAL "runtime")
    install(FILES ${CMAKE_SOURCE_DIR}/README.md
      DESTINATION ${docdir} COMPONENT ${component} EXCLUDE_FROM_ALL)
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/examples/stream_mode.c ${CMAKE_SOURCE_DIR}/examples/file_mode.c
                  ${CMAKE_SOURCE_DIR}/examples/live_recording.c
      DESTINATION ${docdir}/examples COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  if(MUXORA_GZIP)
    install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
      DESTINATION ${docdir} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
include(CPack)

# What `cmake --install` puts under the prefix, in the GNU directories:
#   lib/            librawbmp.so.VERSION, librawbmp.so.MAJOR (the SONAME), librawbmp.so
#   lib/pkgconfig/  rawbmp.pc
#   lib/cmake/rawbmp/  the CMake package: find_package(rawbmp CONFIG) gives
#                   the imported target rawbmp::rawbmp
#   include/        rawbmp.h (with the version macros)
#   bin/            rawbmp, rawbmp-trace
#   lib/x86_64-linux-gnu/gstreamer-1.0/  libgstrawbmp.so, the GStreamer plugin
#                   (where it was built; GStreamer's pluginsdir under the prefix)
#   share/man/man1/ their manual pages
#   share/doc/rawbmp/  README.md, docs/, examples/ (with a settings file),
#                   copyright (the licences, in Debian's machine-readable
#                   format) and changelog.gz
# The pkg-config file and the CMake package find everything relative to where
# they were installed, so an installed tree can be moved and still works.
# Nothing of the tests, benchmarks or fuzz targets is installed, nor the static
# library the tools are linked with.
include(CMakePackageConfigHelpers)

set(RAWBMP_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rawbmp)

install(TARGETS rawbmp EXPORT rawbmpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${RAWBMP_INCLUDE_DIR}/rawbmp.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package.
install(EXPORT rawbmpTargets NAMESPACE rawbmp:: FILE rawbmpTargets.cmake
  DESTINATION ${RAWBMP_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rawbmpConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/rawbmpConfig.cmake
  INSTALL_DESTINATION ${RAWBMP_CMAKE_PACKAGE_DIR})
# The SONAME carries the major version, so the same major version is the
# promise: a 0.x program runs with any later 0.y library.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/rawbmpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rawbmpConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/rawbmpConfigVersion.cmake
  DESTINATION ${RAWBMP_CMAKE_PACKAGE_DIR})

# rawbmp.pc: its prefix is the folder two (or more) levels above the .pc
# file's own, ${pcfiledir}/../.., so it is right wherever the tree was
# installed to or moved to. An absolute CMAKE_INSTALL_LIBDIR or
# CMAKE_INSTALL_INCLUDEDIR is written as it is (and with an absolute libdir
# the prefix is the one configured, as the file cannot then find it).
set(RAWBMP_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${RAWBMP_PKGCONFIG_DIR}")
  set(RAWBMP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH RAWBMP_PC_UP "/prefix/${RAWBMP_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" RAWBMP_PC_UP "${RAWBMP_PC_UP}")
  set(RAWBMP_PC_PREFIX "\${pcfiledir}/${RAWBMP_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(RAWBMP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(RAWBMP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/rawbmp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/rawbmp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rawbmp.pc DESTINATION ${RAWBMP_PKGCONFIG_DIR})

# The commands (they carry the library inside; they do not load librawbmp.so)
# and their manual pages, made from docs/*.1.in with the version filled in,
# compressed as Debian keeps them (-n: no name or time inside, so the same
# page gives the same bytes).
if(TARGET rawbmp_cli)
  install(TARGETS rawbmp_cli rawbmp_trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(RAWBMP_MAN_OUTPUTS)
  foreach(page rawbmp.1 rawbmp-trace.1)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.in ${source} @ONLY)
    set(output ${source}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND gzip -9 -n -c ${source} > ${output}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND RAWBMP_MAN_OUTPUTS ${output})
  endforeach()
  add_custom_target(rawbmp_man_pages ALL DEPENDS ${RAWBMP_MAN_OUTPUTS})
  install(FILES ${RAWBMP_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The GStreamer plugin, where it was built (gst/): into GStreamer's plugin
# folder under the prefix (RAWBMP_GST_PLUGIN_DIR, lib/x86_64-linux-gnu/gstreamer-1.0
# on Debian).
if(TARGET gstrawbmp)
  install(TARGETS gstrawbmp LIBRARY DESTINATION ${RAWBMP_GST_PLUGIN_DIR})
  set(RAWBMP_LAYOUT_GST "gstplugindir=${RAWBMP_GST_PLUGIN_DIR}\n")
endif()

# The documentation, and the examples with a settings file to copy to
# /etc/rawbmp/registry.reg.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The licences of what is installed (the project's MIT licence, and the
# frames' the documentation's pictures were made from), and the changelog,
# whose latest entry must be this version's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(RAWBMP_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
file(STRINGS ${RAWBMP_CHANGELOG} RAWBMP_CHANGELOG_TOP LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RAWBMP_CHANGELOG})
if(NOT RAWBMP_CHANGELOG_TOP MATCHES "^rawbmp \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "rawbmp: the latest entry of ${RAWBMP_CHANGELOG} is not for version "
    "${PROJECT_VERSION} (it begins \"${RAWBMP_CHANGELOG_TOP}\"): add one")
endif()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${RAWBMP_CHANGELOG} > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS ${RAWBMP_CHANGELOG}
  VERBATIM)
add_custom_target(rawbmp_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The layout, for tests/install/run-install-tests.sh: the folders relative to
# the prefix, as this build installs them.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install-layout.txt CONTENT "version=${PROJECT_VERSION}
soversion=${PROJECT_VERSION_MAJOR}
bindir=${CMAKE_INSTALL_BINDIR}
libdir=${CMAKE_INSTALL_LIBDIR}
includedir=${CMAKE_INSTALL_INCLUDEDIR}
mandir=${CMAKE_INSTALL_MANDIR}
docdir=${CMAKE_INSTALL_DOCDIR}
${RAWBMP_LAYOUT_GST}")

# The zip a Windows developer unpacks (make windows-package, target
# windows_package): RAWBMP_WINDOWS_PACKAGE_DIR/rawbmp-VERSION-win32.zip or
# -win64.zip, one folder rawbmp-VERSION-winNN with
#   bin/rawbmp.dll                  the DLL
#   bin/rawbmp.exe                  the command (where the tools are built)
#   include/rawbmp.h                the header, with the version macros
#   lib/rawbmp.lib                  import library for MSVC-style linkers
#   lib/librawbmp.dll.a             import library for MinGW
#   lib/rawbmp.def                  the exports, as this architecture names them
#   lib/cmake/rawbmp/               find_package(rawbmp CONFIG) for both
#   share/rawbmp/registry.reg       example settings, with how to import them
#   LICENSE, README.md, docs/windows.md, docs/settings.md
# The zip's entries carry one fixed time, so that the same files give the
# same zip.
set(RAWBMP_WINDOWS_PACKAGE_DIR ${CMAKE_BINARY_DIR} CACHE PATH "Where make windows-package writes the zip")
find_program(RAWBMP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  DOC "llvm-dlltool, which makes the MSVC import library (Debian: llvm)")

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(arch win32)
  set(dlltool_machine i386)
else()
  set(arch win64)
  set(dlltool_machine i386:x86-64)
endif()
set(name rawbmp-${PROJECT_VERSION}-${arch})
set(stage ${CMAKE_BINARY_DIR}/windows-package/${name})
set(zip ${RAWBMP_WINDOWS_PACKAGE_DIR}/${name}.zip)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/windows-package)

# The .def: rawbmp.def as it is on x86, where the stdcall names carry their
# @N (an import library made with -k has the decorated symbols import the
# plain names); undecorated on x86-64, which has one calling convention.
if(arch STREQUAL win32)
  set(def ${RAWBMP_DEF_FILE})
else()
  file(STRINGS ${RAWBMP_DEF_FILE} def_exports REGEX "^  [A-Za-z]+@[0-9]+ +@[0-9]+$")
  set(def_text "; rawbmp.dll's exports (x86-64: undecorated names), by name and ordinal.\nLIBRARY rawbmp.dll\nEXPORTS\n")
  foreach(line IN LISTS def_exports)
    string(REGEX REPLACE "^  ([A-Za-z]+)@[0-9]+ +(@[0-9]+)$" "  \\1 \\2" line "${line}")
    string(APPEND def_text "${line}\n")
  endforeach()
  set(def ${CMAKE_BINARY_DIR}/rawbmp-x64.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "${def_text}")
endif()
set(dlltool_flags)
if(arch STREQUAL win32)
  set(dlltool_flags -k)
endif()

# The example settings with Windows line ends, and the CMake package.
file(READ ${CMAKE_CURRENT_LIST_DIR}/windows/registry.reg registry_text)
string(REPLACE "\n" "\r\n" registry_text "${registry_text}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-registry.reg CONTENT "${registry_text}")
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/windows-rawbmpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)

set(top ${CMAKE_CURRENT_LIST_DIR}/..)
set(exe_copy)
set(exe_files)
if(TARGET rawbmp_cli)
  set(exe_copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rawbmp_cli> ${stage}/bin/rawbmp.exe)
  set(exe_files bin/rawbmp.exe)
  set(exe_files_target rawbmp_cli)
endif()
set(files bin/rawbmp.dll ${exe_files} include/rawbmp.h lib/rawbmp.lib lib/librawbmp.dll.a lib/rawbmp.def
  lib/cmake/rawbmp/rawbmpConfig.cmake lib/cmake/rawbmp/rawbmpConfigVersion.cmake
  share/rawbmp/registry.reg LICENSE README.md docs/windows.md docs/settings.md)
set(entries)
foreach(file IN LISTS files)
  list(APPEND entries ${name}/${file})
endforeach()
list(SORT entries)
add_custom_command(OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/bin ${stage}/include ${stage}/lib/cmake/rawbmp
    ${stage}/share/rawbmp ${stage}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rawbmp> ${stage}/bin/rawbmp.dll
  ${exe_copy}
  COMMAND ${CMAKE_COMMAND} -E copy ${RAWBMP_INCLUDE_DIR}/rawbmp.h ${stage}/include/rawbmp.h
  COMMAND ${RAWBMP_LLVM_DLLTOOL} -m ${dlltool_machine} ${dlltool_flags} -d ${def} -D rawbmp.dll
    -l ${stage}/lib/rawbmp.lib
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:rawbmp> ${stage}/lib/librawbmp.dll.a
  COMMAND ${CMAKE_COMMAND} -E copy ${def} ${stage}/lib/rawbmp.def
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/windows/rawbmpConfig.cmake
    ${stage}/lib/cmake/rawbmp/rawbmpConfig.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/windows-rawbmpConfigVersion.cmake
    ${stage}/lib/cmake/rawbmp/rawbmpConfigVersion.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/windows-registry.reg ${stage}/share/rawbmp/registry.reg
  COMMAND ${CMAKE_COMMAND} -E copy ${top}/LICENSE ${top}/README.md ${stage}/
  COMMAND ${CMAKE_COMMAND} -E copy ${top}/docs/windows.md ${top}/docs/settings.md ${stage}/docs/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip "--mtime=2026-12-24 00:00:00 UTC" -- ${entries}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/windows-package
  DEPENDS rawbmp ${exe_files_target} ${def} ${CMAKE_CURRENT_LIST_DIR}/windows/rawbmpConfig.cmake
    ${CMAKE_BINARY_DIR}/windows-registry.reg ${top}/LICENSE ${top}/README.md ${top}/docs/windows.md
    ${top}/docs/settings.md ${RAWBMP_INCLUDE_DIR}/rawbmp.h
  COMMENT "The Windows zip ${zip}"
  VERBATIM)
add_custom_target(windows_package DEPENDS ${zip})
if(NOT RAWBMP_LLVM_DLLTOOL)
  add_custom_command(TARGET windows_package PRE_BUILD
    COMMAND ${CMAKE_COMMAND} -E echo "rawbmp: no llvm-dlltool for lib/rawbmp.lib (Debian: llvm)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()

# The CMake package of rawbmp for Windows, in the folder lib/cmake/rawbmp of
# the unpacked zip:
#   find_package(rawbmp CONFIG REQUIRED)      (CMAKE_PREFIX_PATH or rawbmp_DIR
#                                              names the unpacked folder)
#   target_link_libraries(app PRIVATE rawbmp::rawbmp)
# rawbmp::rawbmp is bin/rawbmp.dll with include/ as its include directory,
# linked through lib/rawbmp.lib with MSVC and other MSVC-style toolchains
# (clang-cl, clang --target=*-windows-msvc) and through lib/librawbmp.dll.a
# with MinGW. The DLL is the target's IMPORTED_LOCATION, so
# $<TARGET_RUNTIME_DLLS:app> names it for copying beside the program.
# rawbmp is under the MIT licence (rawbmp_LICENSE, the zip's LICENSE).
# rawbmpConfigVersion.cmake beside this file refuses a zip of the other
# architecture (a 32-bit project gets only the win32 zip's package).
get_filename_component(_rawbmp_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

set(rawbmp_LICENSE "MIT")

if(NOT TARGET rawbmp::rawbmp)
  add_library(rawbmp::rawbmp SHARED IMPORTED)
  if(MINGW)
    set(_rawbmp_implib "${_rawbmp_prefix}/lib/librawbmp.dll.a")
  else()
    set(_rawbmp_implib "${_rawbmp_prefix}/lib/rawbmp.lib")
  endif()
  set_target_properties(rawbmp::rawbmp PROPERTIES
    IMPORTED_IMPLIB "${_rawbmp_implib}"
    IMPORTED_LOCATION "${_rawbmp_prefix}/bin/rawbmp.dll"
    INTERFACE_INCLUDE_DIRECTORIES "${_rawbmp_prefix}/include")
  unset(_rawbmp_implib)
endif()
unset(_rawbmp_prefix)

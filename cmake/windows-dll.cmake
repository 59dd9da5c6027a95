# rawbmp.dll: the exports of rawbmp.def at their ordinals, by plain names,
# with the compiler's runtime linked in, so that the DLL imports only system
# DLLs (KERNEL32, USER32, ADVAPI32 and the C runtime, msvcrt). Release
# builds are stripped. It carries a version resource (rawbmp.rc.in).
#
# The same sources give the same DLL bytes from any folder at any time: no
# time stamp in the PE header (--no-insert-timestamp), and the source and
# build folders written as "." wherever the compiler would record them.
set(RAWBMP_REPRODUCIBLE_FLAGS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
target_compile_options(rawbmp_objects PRIVATE ${RAWBMP_REPRODUCIBLE_FLAGS})
target_link_options(rawbmp PRIVATE -Wl,--no-insert-timestamp)
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/platform/win32/rawbmp.rc.in
  ${CMAKE_BINARY_DIR}/rawbmp.rc @ONLY)
target_sources(rawbmp PRIVATE ${CMAKE_BINARY_DIR}/rawbmp.rc)
set(RAWBMP_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/platform/win32/rawbmp.def)
set_target_properties(rawbmp PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  LINK_DEPENDS ${RAWBMP_DEF_FILE})
target_link_options(rawbmp PRIVATE ${RAWBMP_DEF_FILE} -Wl,--kill-at -static
  $<$<CONFIG:Release,MinSizeRel>:-s>)
target_link_libraries(rawbmp PRIVATE user32 advapi32)
target_link_libraries(rawbmp_static PUBLIC user32 advapi32)

# With --kill-at the linker's import library names the 32-bit functions
# without their @N, so a program that declares them __stdcall cannot link
# with it. dlltool makes one whose symbols keep the decoration while they
# import the plain names.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  if(NOT RAWBMP_DLLTOOL)
    set(RAWBMP_DLLTOOL ${CMAKE_DLLTOOL})
  endif()
  add_custom_command(TARGET rawbmp POST_BUILD
    COMMAND ${RAWBMP_DLLTOOL} --kill-at -d ${RAWBMP_DEF_FILE} -D rawbmp.dll
      -l $<TARGET_LINKER_FILE:rawbmp>
    VERBATIM)
endif()

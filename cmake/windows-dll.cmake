# rawbmp.dll: the exports of rawbmp.def at their ordinals, by plain names,
# with the compiler's runtime linked in, so that the DLL imports only system
# DLLs (KERNEL32, USER32, ADVAPI32 and the C runtime, msvcrt).
set(RAWBMP_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/../src/platform/win32/rawbmp.def)
set_target_properties(rawbmp PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  LINK_DEPENDS ${RAWBMP_DEF_FILE})
target_link_options(rawbmp PRIVATE ${RAWBMP_DEF_FILE} -Wl,--kill-at -static)
target_link_libraries(rawbmp PRIVATE user32 advapi32)
target_link_libraries(rawbmp_static PUBLIC user32 advapi32)

# Shared part of the MinGW-w64 toolchain files. Expects RAWBMP_MINGW_TRIPLE.
# The -posix compilers are used: the default (win32 thread model) ones lack
# std::mutex and std::thread, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${RAWBMP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAWBMP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RAWBMP_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${RAWBMP_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${RAWBMP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine (test discovery, ctest).
find_program(RAWBMP_WINE wine)
if(RAWBMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAWBMP_WINE})
endif()

# Makes the 32-bit import library (see windows-dll.cmake).
set(RAWBMP_DLLTOOL ${RAWBMP_MINGW_TRIPLE}-dlltool)

# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and
# the arm64 libraries of Debian's multiarch (libpng-dev:arm64,
# libgtest-dev:arm64), which live beside the native ones in /usr/include and
# /usr/lib/aarch64-linux-gnu:
#   cmake -S . -B build/aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
# Programs built here run under qemu-aarch64 (qemu-user) where it is installed:
# test discovery and ctest go through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RAWBMP_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${RAWBMP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${RAWBMP_CROSS_TRIPLE}-g++)
set(CMAKE_OBJDUMP ${RAWBMP_CROSS_TRIPLE}-objdump)
set(CMAKE_NM ${RAWBMP_CROSS_TRIPLE}-nm)

# Multiarch: the compiler finds the arm64 headers and libraries itself, and
# CMake searches lib/aarch64-linux-gnu (CMAKE_LIBRARY_ARCHITECTURE, taken from
# the compiler). Only the arm64 libraries are looked for there, never the
# host's: the search ignores the host's own architecture folder.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the arm64 .pc files only: those of the multiarch packages
# and, first, those of RAWBMP_AARCH64_SYSROOT, a folder holding development
# files unpacked from Debian's arm64 packages that cannot be installed beside
# the native ones (tests/aarch64/run-aarch64-tests.sh unpacks
# libgstreamer-plugins-base1.0-dev there, its .pc files pointed at the
# folder). Set in the environment, as the toolchain file is read at every
# configure; the environment is the process's, so the compiler checks, which
# read this file again, are given the same folder.
set(RAWBMP_AARCH64_SYSROOT "" CACHE PATH
  "Folder of arm64 development files unpacked from Debian's packages, searched by pkg-config before the multiarch ones")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RAWBMP_AARCH64_SYSROOT)
set(pc_dirs /usr/lib/${RAWBMP_CROSS_TRIPLE}/pkgconfig /usr/share/pkgconfig)
if(RAWBMP_AARCH64_SYSROOT)
  list(PREPEND pc_dirs ${RAWBMP_AARCH64_SYSROOT}/usr/lib/${RAWBMP_CROSS_TRIPLE}/pkgconfig)
endif()
string(REPLACE ";" ":" pc_dirs "${pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dirs}")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
set(RAWBMP_CROSS_PKG_CONFIG TRUE)

# The emulator's loader and C library. Debian has two arm64 C libraries: the
# cross compiler's in /usr/aarch64-linux-gnu (libc6-arm64-cross) and the
# multiarch one (libc6:arm64, which libpng16-16:arm64 and the other arm64
# libraries need), often of different package versions. A program must run
# with one of them whole: the cross compiler's loader with the multiarch
# libc.so.6, which it finds through /etc/ld.so.cache, hangs in the first
# pthread_create. So where the multiarch loader is installed, programs run
# with the multiarch libraries and paths as they are (-L / turns qemu's path
# prefix off), and with the cross compiler's run time otherwise.
if(EXISTS /lib/ld-linux-aarch64.so.1)
  set(RAWBMP_CROSS_RUNTIME_PREFIX /)
else()
  set(RAWBMP_CROSS_RUNTIME_PREFIX /usr/${RAWBMP_CROSS_TRIPLE})
endif()
find_program(RAWBMP_QEMU_AARCH64 qemu-aarch64)
if(RAWBMP_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAWBMP_QEMU_AARCH64} -L ${RAWBMP_CROSS_RUNTIME_PREFIX})
endif()

# The Debian package: `make package` (cpack -G DEB in the build folder) writes
# build/rawbmp_VERSION_ARCH.deb. It holds the whole install (every install()
# rule of the project, whichever file adds it) under the prefix /usr.
# Depends is worked out from the binaries by dpkg-shlibdeps (dpkg-dev); the
# shlibs file names librawbmp.so.0, and the trigger "activate-noawait
# ldconfig" (cmake/deb-ldconfig-trigger.cmake) runs ldconfig after install
# and removal, so that `apt remove` leaves nothing behind, in dpkg's database
# neither. The package ships an example settings file under
# /usr/share/doc/rawbmp/examples/ and creates nothing in /etc. Its
# copyright file and changelog are cmake/debian/'s; the Python package needs
# python3 and python3-numpy.
set(RAWBMP_PACKAGE_MAINTAINER "rawbmp maintainers <maintainers@users.noreply.c-seed-8e680010.example>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rawbmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raw 8-bit BGGR Bayer frames to 24-bit bitmaps")
# CPack indents these lines for the control file, an empty line becoming " .".
set(CPACK_PACKAGE_DESCRIPTION "librawbmp turns one raw frame from a camera's Bayer sensor (8 bits per
sample, BGGR order) into a finished 24-bit bitmap: demosaicking, black
levels, tone curve, white balance, color matrix, sharpening, saturation,
gamma, brightness and contrast, tuned by a settings file
(/etc/rawbmp/registry.reg; an example is in /usr/share/doc/rawbmp/examples).

This package holds the shared library with its header, pkg-config file and
CMake package, and the commands rawbmp (converts frames to BMP, PNG or raw
bitmaps; shows the settings) and rawbmp-trace (every stage of one frame).")
# The GStreamer element, where the build has it.
if(TARGET gstrawbmp)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

It also holds the GStreamer plugin with the element rawbmp, which turns
video/x-bayer,format=bggr streams into BGR or RGB video.")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RAWBMP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(RAWBMP_INSTALL_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-ldconfig-trigger.cmake)

include(CPack)

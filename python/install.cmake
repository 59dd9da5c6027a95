# Installs the Python package (run by `cmake --install`, from the install
# rule at the end of the top-level CMakeLists.txt, which sets
# RAWBMP_PYTHON_SOURCE, RAWBMP_PYTHON_INSTALL_DIR, RAWBMP_PYTHON_EXECUTABLE,
# RAWBMP_LIBRARY_DIRS, RAWBMP_LIBRARY_NAME, RAWBMP_VERSION, RAWBMP_PYTHON_HELPER and
# RAWBMP_STRIP).
#
# The package goes into the Python site directory of CMAKE_INSTALL_PREFIX as
# it is at install time (so `cmake --install build --prefix P` works):
#   /usr          lib/python3/dist-packages          (Debian's layout)
#   /usr/local    lib/python3.X/dist-packages        (where Debian's python3 looks)
#   anything else lib/python3.X/site-packages        (a venv's layout; else PYTHONPATH)
# with 3.X the version of RAWBMP_PYTHON_EXECUTABLE. RAWBMP_PYTHON_INSTALL_DIR,
# relative to the prefix or absolute, replaces that choice.
#
# When the library is already installed in the prefix (one of
# RAWBMP_LIBRARY_DIRS, as RAWBMP_LIBRARY_NAME), the package gets a relative
# symbolic link librawbmp.so to it and loads that library; otherwise it finds
# the library through RAWBMP_LIBRARY or the loader's path.

set(rawbmp_python_dir "${RAWBMP_PYTHON_INSTALL_DIR}")
if(rawbmp_python_dir STREQUAL "")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(rawbmp_python_dir lib/python3/dist-packages)
  else()
    set(rawbmp_python_version "")
    if(EXISTS "${RAWBMP_PYTHON_EXECUTABLE}")
      execute_process(COMMAND "${RAWBMP_PYTHON_EXECUTABLE}" -c
        "import sys; print('%d.%d' % sys.version_info[:2])"
        OUTPUT_VARIABLE rawbmp_python_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT rawbmp_python_version MATCHES "^3\\.[0-9]+$")
      message(WARNING "rawbmp: the Python package is not installed: no Python 3 at "
        "\"${RAWBMP_PYTHON_EXECUTABLE}\" to name the site directory under "
        "${CMAKE_INSTALL_PREFIX}; set RAWBMP_PYTHON_EXECUTABLE or RAWBMP_PYTHON_INSTALL_DIR")
      return()
    endif()
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
      set(rawbmp_python_dir lib/python${rawbmp_python_version}/dist-packages)
    else()
      set(rawbmp_python_dir lib/python${rawbmp_python_version}/site-packages)
    endif()
  endif()
endif()
if(NOT IS_ABSOLUTE "${rawbmp_python_dir}")
  set(rawbmp_python_dir "${CMAKE_INSTALL_PREFIX}/${rawbmp_python_dir}")
endif()

# file(INSTALL) puts DESTDIR in front and records the files in the manifest.
file(INSTALL DESTINATION "${rawbmp_python_dir}" TYPE DIRECTORY
  FILES "${RAWBMP_PYTHON_SOURCE}"
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
# The binding's helper (rows in C, tuning values by name) sits in the package.
if(EXISTS "${RAWBMP_PYTHON_HELPER}")
  file(INSTALL DESTINATION "${rawbmp_python_dir}/rawbmp" TYPE FILE FILES "${RAWBMP_PYTHON_HELPER}")
  # Stripped as install(TARGETS) strips the library (cmake --install --strip, the package).
  get_filename_component(rawbmp_helper_name "${RAWBMP_PYTHON_HELPER}" NAME)
  if(CMAKE_INSTALL_DO_STRIP AND RAWBMP_STRIP)
    execute_process(COMMAND "${RAWBMP_STRIP}" --strip-unneeded
      "$ENV{DESTDIR}${rawbmp_python_dir}/rawbmp/${rawbmp_helper_name}")
  endif()
endif()

# The project's version, which the package reads as __version__.
set(rawbmp_version_file "${rawbmp_python_dir}/rawbmp/_version.py")
message(STATUS "Installing: $ENV{DESTDIR}${rawbmp_version_file}")
file(WRITE "$ENV{DESTDIR}${rawbmp_version_file}" "version = \"${RAWBMP_VERSION}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${rawbmp_version_file}")

set(rawbmp_library "")
foreach(rawbmp_libdir IN LISTS RAWBMP_LIBRARY_DIRS)
  if(NOT IS_ABSOLUTE "${rawbmp_libdir}")
    set(rawbmp_libdir "${CMAKE_INSTALL_PREFIX}/${rawbmp_libdir}")
  endif()
  if(rawbmp_library STREQUAL "" AND EXISTS "$ENV{DESTDIR}${rawbmp_libdir}/${RAWBMP_LIBRARY_NAME}")
    set(rawbmp_library "${rawbmp_libdir}/${RAWBMP_LIBRARY_NAME}")
  endif()
endforeach()

set(rawbmp_link "${rawbmp_python_dir}/rawbmp/librawbmp.so")
file(REMOVE "$ENV{DESTDIR}${rawbmp_link}")
if(rawbmp_library STREQUAL "")
  message(STATUS "rawbmp: no ${RAWBMP_LIBRARY_NAME} installed under ${CMAKE_INSTALL_PREFIX}; "
    "the Python package will look for the library through RAWBMP_LIBRARY and the loader's path")
else()
  file(RELATIVE_PATH rawbmp_target "${rawbmp_python_dir}/rawbmp" "${rawbmp_library}")
  message(STATUS "Linking: $ENV{DESTDIR}${rawbmp_link} -> ${rawbmp_target}")
  file(CREATE_LINK "${rawbmp_target}" "$ENV{DESTDIR}${rawbmp_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${rawbmp_link}")
endif()

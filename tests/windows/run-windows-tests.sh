#!/usr/bin/env bash
# Builds rawbmp.dll for 32-bit and 64-bit x86 with MinGW-w64, builds their
# tests, and runs them under Wine, headless, in a private prefix. Also builds
# the Linux library from the same tree, whose outcomes the DLLs must match
# byte for byte, and the zips of make windows-package, which
# run-package-tests.sh tests.
#   tests/windows/run-windows-tests.sh [BUILD_ROOT]     (default: build)
# Without MinGW-w64 or Wine it fails, saying what is missing (scripts/setup.sh
# test installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

missing=()
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver wineboot; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -d /usr/src/googletest ] || missing+=("/usr/src/googletest")
# The 32-bit DLL needs Wine's 32-bit half (Debian: wine32:i386).
if command -v dpkg >/dev/null 2>&1 && ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  missing+=("wine32:i386")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Windows tests: MinGW-w64 or Wine not found (missing: ${missing[*]}); scripts/setup.sh test installs them" >&2
  exit 1
fi

prefix=$build/wine-prefix
session=$root/tests/windows/wine-session.sh
trap '"$session" stop "$prefix"' EXIT
"$session" start "$prefix"

# Ninja where it is installed and CMAKE_GENERATOR (which CMake reads) names
# no other; CMake's Makefiles otherwise.
generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# The Linux library and the program that writes the reference outcomes.
reference=$build/win-linux-reference
cmake -S "$root/tests/windows/reference" -B "$reference" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$reference" -j "$jobs"

status=0
for arch in i686:win32 x86_64:win64; do
  toolchain=$root/cmake/mingw-w64-${arch%%:*}.cmake
  dir=$build/${arch##*:}
  echo "== rawbmp.dll, ${arch##*:} (${arch%%:*})"
  cmake -S "$root" -B "$dir" "${generator[@]}" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DRAWBMP_BUILD_TESTS=ON -DRAWBMP_WINEPREFIX="$prefix" \
    -DRAWBMP_LINUX_REFERENCE="$reference/rawbmp_linux_reference" \
    -DRAWBMP_WINDOWS_PACKAGE_DIR="$build" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The zip of make windows-package, tested below.
  cmake --build "$dir" --target windows_package
  # One prefix serves both: the wineserver stays up across the two runs.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
echo "== the zips"
JOBS=$jobs "$root/tests/windows/run-package-tests.sh" "$build" "$prefix" || status=1
exit $status

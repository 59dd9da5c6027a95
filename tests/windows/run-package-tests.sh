#!/usr/bin/env bash
# Tests of the Windows zips that make windows-package writes
# (BUILD/rawbmp-VERSION-win32.zip and -win64.zip), as a Windows developer
# uses them. For each zip:
#   - it unpacks to one folder holding exactly the files it ships;
#   - a C host and a C++ host (tests/windows/package) built MSVC-style
#     (clang --target=*-windows-msvc, -ffreestanding, lld-link /nodefaultlib,
#     /safeseh on x86) against lib/rawbmp.lib, the C host built with MinGW
#     against lib/librawbmp.dll.a, and a CMake project that finds the zip's
#     package with the MinGW toolchain, run under Wine on real frames: their
#     bitmaps are byte for byte those of the Linux command, with the
#     registry empty and after `reg import` of share/rawbmp/registry.reg into
#     the DLL's own registry view (the Linux command reading the same file);
#     a refused frame is refused;
#   - the DLL built again from a copy of the tree at another path is the
#     same bytes.
#   tests/windows/run-package-tests.sh BUILD WINEPREFIX
# BUILD is the Linux build (its rawbmp command gives the reference bitmaps)
# that holds the zips; WINEPREFIX a prefix whose wineserver runs
# (run-windows-tests.sh starts one and runs this script).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:?usage: run-package-tests.sh BUILD WINEPREFIX}")
prefix=$(realpath -m "${2:?usage: run-package-tests.sh BUILD WINEPREFIX}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
version=$(head -n1 "$root/VERSION")
sources=$root/tests/windows/package
cli=$build/rawbmp
work=$build/windows-package-tests

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

missing=()
for tool in clang clang++ lld-link llvm-dlltool unzip wine i686-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: the package tests need ${missing[*]} (Debian: clang lld llvm unzip wine g++-mingw-w64-i686 g++-mingw-w64-x86-64)"
  exit 1
fi
[ -x "$cli" ] || { echo "FAIL: no $cli: build the Linux command first (make build)"; exit 1; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

rm -rf "$work"
mkdir -p "$work"

# Two real frames of two cameras, and the settings keys of both profiles.
frames=(n900_dog_small_512x302 d750_rose_766x510)
key='HKLM\Software\Morrowane\Peltorin\Orbisette\ImageProc\RGB'
rgb_word=0x1200000

expected_files() {
  local top=rawbmp-$version-$1
  printf '%s\n' "$top/LICENSE" "$top/README.md" "$top/bin/rawbmp.dll" "$top/bin/rawbmp.exe" "$top/docs/settings.md" \
    "$top/docs/windows.md" "$top/include/rawbmp.h" "$top/lib/cmake/rawbmp/rawbmpConfig.cmake" \
    "$top/lib/cmake/rawbmp/rawbmpConfigVersion.cmake" "$top/lib/librawbmp.dll.a" "$top/lib/rawbmp.def" \
    "$top/lib/rawbmp.lib" "$top/share/rawbmp/registry.reg" | LC_ALL=C sort
}

# Wine's 32-bit loader now and then dies of SIGSEGV (exit status 139; its reg
# did too, deleting a key): a Unix signal, where a fault of the Windows
# program would end it with a Windows exception code. Such a run is made once
# more, and the log says so. Every Windows program here runs through it.
export RAWBMP_WINE=$work/wine-once-more
cat >"$RAWBMP_WINE" <<'SCRIPT'
#!/bin/sh
wine "$@"
status=$?
if [ "$status" = 139 ]; then
  echo "wine $1: Wine's loader died of SIGSEGV (status 139); run again" >&2
  wine "$@"
  status=$?
fi
exit $status
SCRIPT
chmod +x "$RAWBMP_WINE"

# Runs a Windows program under Wine; its output goes to a log.
run_wine() { "$RAWBMP_WINE" "$@" >>"$work/wine.log" 2>&1 </dev/null; }
# Removes the settings keys of one registry view, where there are any (Wine's
# reg can crash deleting a key that is not there).
clear_keys() {
  if run_wine reg query "$key" "/reg:$1"; then run_wine reg delete "$key" /f "/reg:$1"; fi
}

# Builds the four hosts of one zip into DIR; prints what failed to build.
build_hosts() {
  local arch=$1 triple=$2 msvc=$3 pkg=$4 dir=$5 machine safeseh=() kill=()
  if [ "$arch" = win32 ]; then
    machine=i386 safeseh=(/safeseh) kill=(-k)
    cp "$sources/kernel32.def" "$dir/kernel32.def" || return 1
  else
    machine=i386:x86-64
    sed -E 's/@[0-9]+$//' "$sources/kernel32.def" >"$dir/kernel32.def" || return 1
  fi
  llvm-dlltool -m "$machine" "${kill[@]}" -d "$dir/kernel32.def" -l "$dir/kernel32.lib" || return 1
  local flags=(--target="$msvc" -ffreestanding -O2 -Wall -Wextra -Werror -I "$pkg/include")
  clang "${flags[@]}" -std=c99 -DHOST_FREESTANDING -c "$sources/host.c" -o "$dir/host_c.obj" || return 1
  clang++ "${flags[@]}" -std=c++17 -fno-exceptions -fno-rtti -c "$sources/host.cpp" \
    -o "$dir/host_cpp.obj" || return 1
  local link=(lld-link /nologo /nodefaultlib /entry:HostEntry /subsystem:console "${safeseh[@]}")
  "${link[@]}" /out:"$dir/host_msvc_c.exe" "$dir/host_c.obj" "$pkg/lib/rawbmp.lib" "$dir/kernel32.lib" ||
    return 1
  "${link[@]}" /out:"$dir/host_msvc_cpp.exe" "$dir/host_cpp.obj" "$pkg/lib/rawbmp.lib" "$dir/kernel32.lib" ||
    return 1
  "$triple-w64-mingw32-gcc-posix" -std=c99 -O2 -Wall -Wextra -Werror -I "$pkg/include" "$sources/host.c" \
    "$pkg/lib/librawbmp.dll.a" -o "$dir/host_mingw.exe" -static || return 1
  cmake -S "$sources/consumer" -B "$dir/consumer" "${generator[@]}" \
    --toolchain "$root/cmake/mingw-w64-$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
    -Drawbmp_DIR="$pkg/lib/cmake/rawbmp" -DRAWBMP_EXPECTED_VERSION="$version" || return 1
  cmake --build "$dir/consumer" || return 1
  cp "$pkg/bin/rawbmp.dll" "$dir/"
}

# What `rawbmp settings` prints, with the Linux command's file lines turned
# into what the registry says: the values and their origins must agree.
registry_view() {
  sed -E -e '1s/^settings file .*/settings file the registry/' \
    -e 's/^(  key [^:]*): line [0-9]+$/\1: present/' -e 's/line [0-9]+, /profile key, /g' \
    -e 's/ \(line [0-9]+\)//'
}

# rawbmp.exe of the zip under Wine against the Linux command: convert (a raw
# frame and a PGM, BMP, PNG and raw out, both profiles) and settings, with the
# registry as it is (empty, or the example imported).
check_command() {
  local arch=$1 state=$2 pkg=$3 settings=$4 out=$5 exe
  exe=$pkg/bin/rawbmp.exe
  local input name format profile
  for input in "$root/tests/data/frames/${frames[1]}.raw" "$root/samples/n900_dog_512x302.pgm"; do
    name=$(basename "$input")
    for format in bmp png raw; do
      for profile in indoor rgb; do
        RAWBMP_REGISTRY=$settings "$cli" convert "$input" -o "$out/$name.$profile.linux.$format" \
          --profile "$profile" --quiet 2>>"$work/linux.log"
        check "$arch, registry $state: rawbmp.exe convert $name --profile $profile to $format gives the Linux command's bytes" \
          sh -c '"$RAWBMP_WINE" "$1" convert "$2" -o "$3" --profile "$4" --quiet >>"$6" 2>&1 </dev/null ||
                 { status=$?; echo "rawbmp.exe convert $3: exit status $status" >>"$6"; exit 1; }
                 cmp -s "$5" "$7"' _ \
            "$exe" "Z:$input" "Z:$out/$name.$profile.exe.$format" "$profile" "$out/$name.$profile.exe.$format" \
            "$work/wine.log" "$out/$name.$profile.linux.$format"
      done
    done
  done
  # Windows names, with backslashes: -d names the output after the input's
  # file name, and the size comes from it.
  local frame=${frames[0]} windows_input windows_out
  windows_input="Z:$root/tests/data/frames/$frame.raw"
  windows_out="Z:$out/backslashes"
  mkdir -p "$out/backslashes"
  RAWBMP_REGISTRY=$settings "$cli" convert "$root/tests/data/frames/$frame.raw" -o "$out/$frame.linux-d.raw" \
    --quiet 2>>"$work/linux.log"
  check "$arch, registry $state: rawbmp.exe convert 'Z:\\...\\$frame.raw' -d 'Z:\\...\\backslashes' writes $frame.raw there, the Linux command's bytes" \
    sh -c '"$RAWBMP_WINE" "$1" convert "$2" -d "$3" --format raw --quiet >>"$5" 2>&1 </dev/null && cmp -s "$4" "$6"' _ \
      "$exe" "${windows_input//\//\\}" "${windows_out//\//\\}" "$out/backslashes/$frame.raw" "$work/wine.log" \
      "$out/$frame.linux-d.raw"
  RAWBMP_REGISTRY=$settings "$cli" settings 2>>"$work/linux.log" | registry_view >"$out/settings.linux.txt"
  "$RAWBMP_WINE" "$exe" settings 2>>"$work/wine.log" </dev/null | tr -d '\r' >"$out/settings.exe.txt" || true
  if diff -u "$out/settings.linux.txt" "$out/settings.exe.txt" >"$out/settings.diff"; then
    pass "$arch, registry $state: rawbmp.exe settings gives the Linux command's values and origins"
  else
    cat "$out/settings.diff"
    fail "$arch, registry $state: rawbmp.exe settings gives the Linux command's values and origins"
  fi
}

# What rawbmp.exe says for --help and --version, and the options it does not
# take on Windows (there is no settings file).
check_command_usage() {
  local arch=$1 pkg=$2 exe=$2/bin/rawbmp.exe status said
  check "$arch: rawbmp.exe --version says what the Linux command says" \
    test "$("$RAWBMP_WINE" "$exe" --version 2>>"$work/wine.log" </dev/null | tr -d '\r')" = "$("$cli" --version)"
  "$RAWBMP_WINE" "$exe" --help 2>>"$work/wine.log" </dev/null | tr -d '\r' >"$work/$arch-help.txt" || true
  "$cli" --help >"$work/linux-help.txt"
  check "$arch: rawbmp.exe --help is the Linux command's, with a word on the registry" \
    sh -c 'head -n "$(wc -l <"$2")" "$1" | cmp -s - "$2" && grep -q "read the registry" "$1"' _ \
      "$work/$arch-help.txt" "$work/linux-help.txt"
  for refused in "--registry Z:$pkg/share/rawbmp/registry.reg -o Z:$work/$arch-refused.bmp" \
                 "--set Brightness=60 -o Z:$work/$arch-refused.bmp"; do
    status=0
    # shellcheck disable=SC2086  # the options are words
    said=$("$RAWBMP_WINE" "$exe" convert "Z:$root/tests/data/frames/${frames[0]}.raw" $refused 2>&1 </dev/null) || status=$?
    check "$arch: rawbmp.exe convert $refused is a usage error (status 2, nothing written)" \
      test "$status|$(ls "$work" | grep -c "^$arch-refused\.\|^${frames[0]}\.")" = "2|0"
    echo "   $(tr -d '\r' <<<"$said" | head -n1)"
  done
}

for spec in win32:i686:i686-pc-windows-msvc:32 win64:x86_64:x86_64-pc-windows-msvc:64; do
  IFS=: read -r arch triple msvc bits <<<"$spec"
  zip=$build/rawbmp-$version-$arch.zip
  echo "== $(basename "$zip")"
  if [ ! -f "$zip" ]; then
    fail "$zip exists (make windows-package writes it)"
    continue
  fi
  unpacked=$work/$arch
  mkdir -p "$unpacked"
  unzip -q "$zip" -d "$unpacked"
  pkg=$unpacked/rawbmp-$version-$arch
  check "$arch: the zip unpacks to rawbmp-$version-$arch/ with exactly the files it ships" \
    test "$(cd "$unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort)" = "$(expected_files "$arch")"
  check "$arch: include/rawbmp.h is the build's header (version macros)" \
    grep -qx "#define RAWBMP_VERSION_STRING \"$version\"" "$pkg/include/rawbmp.h"

  hosts=$work/$arch-hosts
  mkdir -p "$hosts"
  if build_hosts "$arch" "$triple" "$msvc" "$pkg" "$hosts" >"$work/$arch-build.log" 2>&1; then
    pass "$arch: the C and C++ hosts link MSVC-style with lib/rawbmp.lib$([ "$bits" = 32 ] && echo ' and /safeseh'), the C host with MinGW and lib/librawbmp.dll.a, and the CMake project with the package"
  else
    cat "$work/$arch-build.log"
    fail "$arch: the hosts build against the zip"
    continue
  fi
  check "$arch: the CMake project got rawbmp.dll beside it from IMPORTED_LOCATION" \
    cmp -s "$hosts/consumer/rawbmp.dll" "$pkg/bin/rawbmp.dll"

  clear_keys "$bits"
  for state in empty imported; do
    settings=/dev/null
    if [ "$state" = imported ]; then
      settings=$pkg/share/rawbmp/registry.reg
      check "$arch: wine reg import share/rawbmp/registry.reg /reg:$bits" \
        run_wine reg import "Z:$settings" "/reg:$bits"
    fi
    out=$work/$arch-$state
    mkdir -p "$out"
    for frame in "${frames[@]}"; do
      size=${frame##*_}
      width=${size%x*}
      height=${size#*x}
      input=$root/tests/data/frames/$frame.raw
      RAWBMP_REGISTRY=$settings "$cli" convert "$input" --format raw -o "$out/$frame.linux.raw" \
        --quiet 2>>"$work/linux.log"
      RAWBMP_REGISTRY=$settings "$cli" convert "$input" --format raw -o "$out/$frame.linux-rgb.raw" \
        --param "$rgb_word" --quiet 2>>"$work/linux.log"
      for host in host_msvc_c host_mingw consumer/consumer; do
        check "$arch, registry $state: $(basename "$host") on $frame gives the Linux command's bytes" \
          sh -c '"$RAWBMP_WINE" "$1" "$2" "$3" "$4" "$5" >>"$7" 2>&1 </dev/null && cmp -s "$6" "$8"' _ \
            "$hosts/$host.exe" "Z:$input" "$width" "$height" "Z:$out/$frame.$(basename "$host").raw" \
            "$out/$frame.$(basename "$host").raw" "$work/wine.log" "$out/$frame.linux.raw"
      done
      check "$arch, registry $state: host_mingw in the RGB profile on $frame gives the Linux command's bytes" \
        sh -c '"$RAWBMP_WINE" "$1" "$2" "$3" "$4" "$5" "$6" >>"$7" 2>&1 </dev/null && cmp -s "$8" "$9"' _ \
          "$hosts/host_mingw.exe" "Z:$input" "$width" "$height" "Z:$out/$frame.mingw-rgb.raw" "$rgb_word" \
          "$work/wine.log" "$out/$frame.mingw-rgb.raw" "$out/$frame.linux-rgb.raw"
      check "$arch, registry $state: host_msvc_cpp on $frame, twice in one process, RGB profile, gives the Linux command's bytes" \
        sh -c '"$RAWBMP_WINE" "$1" "$2" "$3" "$4" "$5" "$6" >>"$7" 2>&1 </dev/null && cmp -s "$8" "$9"' _ \
          "$hosts/host_msvc_cpp.exe" "Z:$input" "$width" "$height" "Z:$out/$frame.cpp-rgb.raw" \
          "$((rgb_word))" "$work/wine.log" "$out/$frame.cpp-rgb.raw" "$out/$frame.linux-rgb.raw"
    done
    check_command "$arch" "$state" "$pkg" "$settings" "$out"
  done
  clear_keys "$bits"
  check_command_usage "$arch" "$pkg"
  status=0
  "$RAWBMP_WINE" "$hosts/host_msvc_c.exe" "Z:$root/tests/data/frames/${frames[0]}.raw" 3 2 "Z:$work/$arch-refused.raw" \
    >>"$work/wine.log" 2>&1 </dev/null || status=$?
  check "$arch: an odd width is refused (status 1, nothing written)" \
    test "$status|$([ -e "$work/$arch-refused.raw" ] && echo written)" = "1|"
done

# The DLL from a copy of the tree at another path, built at another time.
echo "== the DLLs from another copy of the tree"
clone=$work/another/clone/path/rawbmp
mkdir -p "$clone"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
     xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$clone"
else
  (cd "$root" && tar -cf - --exclude=./build .) | tar -xf - -C "$clone"
fi
for spec in win32:i686 win64:x86_64; do
  IFS=: read -r arch triple <<<"$spec"
  dll=$work/$arch/rawbmp-$version-$arch/bin/rawbmp.dll
  again=$work/another/build-$arch
  if cmake -S "$clone" -B "$again" "${generator[@]}" --toolchain "$clone/cmake/mingw-w64-$triple.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DRAWBMP_BUILD_TESTS=OFF >"$work/again-$arch.log" 2>&1 &&
     cmake --build "$again" -j "$jobs" --target rawbmp >>"$work/again-$arch.log" 2>&1; then
    check "$arch: rawbmp.dll from $clone is the zip's, byte for byte" cmp "$again/rawbmp.dll" "$dll"
  else
    cat "$work/again-$arch.log"
    fail "$arch: rawbmp.dll builds from $clone"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "-- the last lines Wine's programs wrote ($work/wine.log):"
  tail -n 20 "$work/wine.log"
  echo "Windows package tests: $failures failed"
  exit 1
fi
echo "Windows package tests: all passed"

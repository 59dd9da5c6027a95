#!/usr/bin/env bash
# Installs what a make target needs from the distribution's packages (Debian
# 12, Ubuntu, or another Debian-like system with apt-get).
#
#   scripts/setup.sh [--check | --list] GROUP...
#
# GROUP is demo, test, bench, fuzz, wasm or windows (the make targets of the
# same names; windows: make windows-package).
# The script looks up every package of the groups in dpkg's database and
# installs the missing ones with apt-get, as root or through sudo, saying
# which. Where it cannot (not root and no sudo, or not a Debian-like system)
# it stops with one message that names the packages.
#   --check  only report: prints what is missing, exits 1 if anything is, 0 if not
#   --list   prints the packages of the groups, one a line, and exits
# Exit status: 0 when everything is there (or has just been installed), 1 when
# something is missing (--check) or could not be installed, 2 for a usage error.
set -euo pipefail

# ---------------------------------------------------------------------------
# The package lists: Debian's names (Ubuntu's are the same). To add a
# package, add it to the group whose make target needs it; "@name" takes in
# the whole of another group. A name ending in :ARCH (wine32:i386) is
# installed for that architecture, which is added to dpkg's first where it is
# not yet.
# A group may have a part for one architecture of the machine (dpkg's native
# one): group_test_amd64 is added to group_test on x86-64 only, so that an
# ARM machine is not asked for x86 tools.
# %clang-rt stands for the sanitizer and fuzzer runtime of the default clang:
# libclang-rt-N-dev (Debian 12: libclang-rt-14-dev), or libclang-common-N-dev
# where that release does not split the runtime out.
# %npm stands for Debian's npm, unless the machine's Node.js brings its own
# npm command (as Node.js packages from outside Debian do, which Debian's
# npm would conflict with).
# Ninja (ninja-build) is used when it is installed; without it CMake writes
# Makefiles.

# make demo: build the library and the rawbmp command, write a bitmap.
group_demo=(
  g++ cmake make          # the compiler, CMake and the generator
  libpng-dev              # zlib's development files with it (the command's PNG
                          # writer); the tests read PNG files back with libpng
)

# make fuzz: the libFuzzer targets, built with clang.
group_fuzz=(
  cmake make clang %clang-rt
)

# make wasm: the WebAssembly module and its npm package. Debian's emscripten
# brings clang, lld, binaryen and the acorn module it runs under Node.js.
group_wasm=(
  cmake make emscripten nodejs %npm
)

# make windows-package: the DLLs and rawbmp.exe cross-built with MinGW-w64
# (with MinGW's zlib for the PNG writer), llvm-dlltool for the MSVC import
# libraries, GoogleTest's sources (the build configures the Windows tests too).
group_windows=(
  cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev llvm googletest
)

# make test: everything above, then the whole suite.
group_test=(
  @demo @fuzz
  libgtest-dev googletest # GoogleTest; its sources also build the Windows tests
  valgrind                # the command's leak check
  binutils pkg-config     # nm for the library's exports
  # The Python binding's tests and the Debian package build and checks.
  python3 python3-numpy python3-pytest python3-setuptools python3-venv dpkg-dev file groff-base lintian
  python3-dask python3-distributed # rawbmp.distributed and its tests
  # The GStreamer plugin (gst/) and its tests: the development files (with
  # gstreamer-check), gst-launch-1.0 and gst-inspect-1.0, and the elements
  # the test pipelines use (videotestsrc, videoconvert, pngenc, pngdec,
  # multifilesink).
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # The WebAssembly module's tests (Node.js) and the tuning page's (headless
  # Chromium).
  @wasm chromium
)
# On x86-64 only: the builds for other machines, tested under emulation.
group_test_amd64=(
  # The 64-bit ARM Linux build, run under qemu-aarch64, with the arm64
  # libraries it links and runs with (Debian's multiarch).
  g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libpng-dev:arm64 libstdc++6:arm64
  # Its GStreamer plugin and harness tests: GStreamer's development files
  # and the arm64 run time of the plugins-base libraries. Debian 12's
  # libgstreamer-plugins-base1.0-dev cannot be installed for arm64 beside the
  # native one; tests/aarch64/run-aarch64-tests.sh unpacks it into the build.
  libgstreamer1.0-dev:arm64 liborc-0.4-dev:arm64 libgstreamer-plugins-base1.0-0:arm64
  # The Windows DLLs and zips, cross-built and run under Wine (32- and
  # 64-bit); the zips' test hosts linked MSVC-style with clang and lld-link.
  @windows wine wine64 wine32:i386 lld unzip
)

# make bench: Google Benchmark. OpenCV is optional: with libopencv-dev
# installed the benchmark also times OpenCV's demosaic. bench/gst-bench.sh
# times the GStreamer element, and bayer2rgb against it where
# gstreamer1.0-plugins-bad is installed.
group_bench=(
  @demo libbenchmark-dev
  python3 python3-numpy python3-dask python3-distributed # bench/distributed-bench.sh
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
)
optional_bench=(libopencv-dev gstreamer1.0-plugins-bad)
# ---------------------------------------------------------------------------

say() { printf 'rawbmp setup: %s\n' "$*"; }
usage() {
  echo "usage: scripts/setup.sh [--check | --list] GROUP...   (GROUP: demo, test, bench, fuzz, wasm, windows)" >&2
  exit 2
}

mode=install
groups=()
for arg in "$@"; do
  case $arg in
    --check) mode=check ;;
    --list) mode=list ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) groups+=("$arg") ;;
  esac
done
[ ${#groups[@]} -gt 0 ] || usage

debian_like() { command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; }

# The machine's architecture in dpkg's words (amd64, arm64, ...).
machine_arch() {
  local arch
  if command -v dpkg >/dev/null 2>&1 && arch=$(dpkg --print-architecture 2>/dev/null) && [ -n "$arch" ]; then
    echo "$arch"
    return
  fi
  case $(uname -m 2>/dev/null) in
    x86_64|amd64) echo amd64 ;;
    aarch64|arm64) echo arm64 ;;
    *) uname -m 2>/dev/null || echo unknown ;;
  esac
}
arch=$(machine_arch)

# The packages of the groups, each once, in the order of the lists.
packages=()
optional=()
declare -A seen=() expanded=()
expand() {
  local name=$1
  [ -n "${expanded[$name]:-}" ] && return 0
  expanded[$name]=1
  local -n list="group_$name"
  local entries=("${list[@]}")
  if declare -p "group_${name}_${arch}" >/dev/null 2>&1; then
    local -n part="group_${name}_${arch}"
    entries+=("${part[@]}")
  fi
  local p
  for p in "${entries[@]}"; do
    if [ "${p#@}" != "$p" ]; then
      expand "${p#@}"
    elif [ -z "${seen[$p]:-}" ]; then
      seen[$p]=1
      packages+=("$p")
    fi
  done
  if declare -p "optional_$name" >/dev/null 2>&1; then
    local -n extra="optional_$name"
    optional+=("${extra[@]}")
  fi
}
for g in "${groups[@]}"; do
  declare -p "group_$g" >/dev/null 2>&1 || { echo "scripts/setup.sh: no group '$g'" >&2; usage; }
  expand "$g"
done

installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [ "${status:0:2}" = ii ]
}

known() { apt-cache show "$1" >/dev/null 2>&1; }

# The major version of the default clang: from the clang package's
# dependency on clang-N, installed or in apt's lists; 14 (Debian 12) if
# neither says.
clang_major() {
  local deps
  deps=$(dpkg-query -W -f='${Depends}' clang 2>/dev/null) || deps=
  [ -n "$deps" ] || deps=$(apt-cache depends clang 2>/dev/null) || deps=
  if [[ $deps =~ clang-([0-9]+) ]]; then echo "${BASH_REMATCH[1]}"; else echo 14; fi
}

# Replaces the placeholders with package names.
resolve() {
  resolved=()
  local p n
  for p in "${packages[@]}"; do
    case $p in
      %clang-rt)
        n=$(clang_major)
        if installed "libclang-rt-$n-dev" || known "libclang-rt-$n-dev"; then
          resolved+=("libclang-rt-$n-dev")
        elif known "libclang-common-$n-dev"; then
          resolved+=("libclang-common-$n-dev")
        else
          resolved+=("libclang-rt-$n-dev")
        fi ;;
      %npm) command -v npm >/dev/null 2>&1 || resolved+=(npm) ;;
      *) resolved+=("$p") ;;
    esac
  done
}

if [ "$mode" = list ]; then
  if debian_like; then resolve; else resolved=("${packages[@]}"); fi
  printf '%s\n' "${resolved[@]}"
  exit 0
fi

if ! debian_like; then
  names=()
  for p in "${packages[@]}"; do
    [ "$p" = %clang-rt ] && p="clang's sanitizer runtime (Debian 12: libclang-rt-14-dev)"
    [ "$p" = %npm ] && p=npm
    names+=("$p")
  done
  say "not a Debian-like system (no dpkg-query and apt-get): cannot check or install the" \
      "packages for ${groups[*]}; install the equivalents of these Debian packages:" \
      "${names[*]}; then run make with SETUP=no"
  exit 1
fi

find_missing() {
  resolve
  missing=()
  local p
  for p in "${resolved[@]}"; do installed "$p" || missing+=("$p"); done
}

report_optional() {
  local p absent=()
  for p in "${optional[@]}"; do installed "$p" || absent+=("$p"); done
  [ ${#absent[@]} -eq 0 ] || say "optional, not installed: ${absent[*]}"
}

what="${groups[*]}"
find_missing
if [ ${#missing[@]} -eq 0 ]; then
  [ "$mode" = check ] && say "nothing missing for ${what}"
  report_optional
  exit 0
fi
if [ "$mode" = check ]; then
  say "missing for ${what}: ${missing[*]}"
  report_optional
  exit 1
fi

# The architectures the missing packages need beyond the native and the
# foreign ones dpkg already has.
have=$(dpkg --print-architecture; dpkg --print-foreign-architectures) || true
have=$'\n'"$have"$'\n'
foreign=()
for p in "${missing[@]}"; do
  if [[ $p == *:* ]]; then
    arch=${p##*:}
    [[ $have == *$'\n'"$arch"$'\n'* || " ${foreign[*]} " == *" $arch "* ]] || foreign+=("$arch")
  fi
done

# Stops with the commands that would install the missing packages.
manual() {
  local arch commands=""
  for arch in "${foreign[@]}"; do commands+="dpkg --add-architecture $arch; "; done
  say "$1: missing for ${what}: ${missing[*]}; install them as root" \
      "(${commands}apt-get update; apt-get install ${missing[*]}), then run make again"
  exit 1
}

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  manual "not root and no sudo"
fi

for arch in "${foreign[@]}"; do
  say "adding the $arch architecture: dpkg --add-architecture $arch"
  "${as_root[@]}" dpkg --add-architecture "$arch" || manual "dpkg --add-architecture $arch failed"
done
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
"${apt[@]}" update -qq || manual "apt-get update failed"
# With apt's lists fresh, the names are looked up again: the clang
# runtime's depends on the release.
find_missing
if [ ${#missing[@]} -gt 0 ]; then
  say "installing for ${what}: ${missing[*]}"
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" || manual "apt-get install failed"
  find_missing
  [ ${#missing[@]} -eq 0 ] || manual "apt-get did not install them all"
fi
say "nothing missing for ${what}"
report_optional

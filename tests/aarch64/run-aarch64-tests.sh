#!/usr/bin/env bash
# Cross-builds rawbmp for 64-bit ARM Linux (cmake/aarch64-linux-gnu.cmake:
# Debian's g++-aarch64-linux-gnu and the arm64 libraries of its multiarch)
# into BUILD_ROOT/aarch64 and tests it under qemu-aarch64:
#   - the library exports exactly the two functions and holds the baseline
#     kernels only, nothing of the x86 dispatch;
#   - the GStreamer plugin exports only GStreamer's two entry points;
#   - the GoogleTest suite, run by ctest through the emulator, on the fast
#     path and on the plain stages (RAWBMP_PLAIN=1), less the tests listed
#     below, with the plugin's GstHarness tests (its gst-launch pipeline
#     tests run on the host's build only);
#   - the aarch64 command against the x86 command of BUILD_ROOT (built from
#     the same tree): the same exit status and the same bytes for the real
#     frames of tests/data/frames and for random frames and random settings
#     files in both profiles (tests/aarch64/make_cases.py), on both paths.
#   tests/aarch64/run-aarch64-tests.sh [BUILD_ROOT]     (default: build)
# Without the cross compiler, qemu-aarch64 or the arm64 libraries it prints
# one line and exits 0 (scripts/setup.sh test installs them on x86-64); on an
# ARM machine, whose own build already ran the suite, likewise. Without the
# plugin's arm64 files (see below) it says so in one line and leaves out the
# plugin and its tests only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=$build/aarch64

case $(uname -m) in
  aarch64|arm64)
    echo "aarch64 tests: skipped, this machine is aarch64 (the suite ran natively)"
    exit 0 ;;
esac
missing=()
for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-nm qemu-aarch64; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if command -v dpkg >/dev/null 2>&1; then
  for p in libgtest-dev:arm64 libpng-dev:arm64 libstdc++6:arm64; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "aarch64 tests: skipped, missing ${missing[*]} (scripts/setup.sh test installs them)"
  exit 0
fi
x86=$build/rawbmp
if [ ! -x "$x86" ]; then
  echo "aarch64 tests: no x86 command at $x86 to compare with (make build first)" >&2
  exit 1
fi

# Tests left out under emulation, each for a reason of the emulator's (the
# rest of the worker pool's tests, the threaded frames and the command's
# runs on four threads below still run there):
#   the unload loop (1000 loads of the library, each translated afresh, and
#     after each it counts the threads of /proc/self/task, see below);
#   the memory check over thousands of frames (it reads the size of the
#     process, which here is the emulator's, with its translated code and
#     its own reservations);
#   the command's leak check (valgrind cannot look into an emulated program);
#   the pool's tests that compare the threads of /proc/self/task with those
#     before, right after StopWorkers has joined its workers, and the fork
#     test that counts them in the child (there they are the emulator's host
#     threads: a joined thread's lingers there for a moment, and the
#     emulator starts a helper thread of its own now and then, which stays);
#   the pool's test that refuses new threads by a seccomp filter (qemu-user
#     does not take one).
excluded='^(UnloadLoop\.ThousandLoadsEachOfTheLibraryAndThePool|Resources\.ThousandsOfFramesGiveBackEveryWorkAreaAndKeepMemoryFlat'
excluded+='|CliBatch\.ConvertsABatchWithoutLeaking|PoolAcrossFork\.ChildOfAProcessWithWorkersRunsAndExits'
excluded+='|WorkerPool\.(StopWorkersJoinsEveryThreadAndThePoolComesBack|WorksAgainAfterIdleWorkersLeft'
excluded+='|SpareWorkersStayOutAndLeave|ConcurrentCallersAllComplete|CallerRunsTheTasksWhenWorkersCannotStart))$'

# The GStreamer plugin. Its arm64 run time and libgstreamer1.0-dev:arm64 come
# through multiarch (scripts/setup.sh test); libgstreamer-plugins-base1.0-dev
# cannot be installed for arm64 beside the native one, so its headers, .pc
# files and link names are unpacked from Debian's own package, of the same
# version as the installed run time, into BUILD_ROOT/aarch64/sysroot: the
# .pc files' prefix set to that folder, the link names pointed at the
# multiarch libraries. If any of that cannot be had, the plugin and its tests
# are left out, saying so in one line, and the rest runs.
sysroot=$dir/sysroot
multiarch_lib=/usr/lib/aarch64-linux-gnu
gst_packages=(libgstreamer1.0-dev:arm64 liborc-0.4-dev:arm64 libgstreamer-plugins-base1.0-0:arm64)
gst_reason=
unpack_gst_sysroot() {
  local p absent=() version wanted deb link target
  for p in "${gst_packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || absent+=("$p"); done
  if [ ${#absent[@]} -gt 0 ]; then
    gst_reason="missing ${absent[*]} (scripts/setup.sh test installs them)"
    return 1
  fi
  version=$(dpkg-query -W -f='${Version}' libgstreamer-plugins-base1.0-0:arm64) || version=
  wanted="libgstreamer-plugins-base1.0-dev:arm64=$version"
  [ -n "$version" ] && [ "$(cat "$sysroot/.unpacked" 2>/dev/null)" = "$wanted" ] && return 0
  rm -rf "$sysroot" "$dir/debs"
  mkdir -p "$dir/debs"
  if ! (cd "$dir/debs" && apt-get download -q "$wanted") >"$dir/debs/download.log" 2>&1; then
    gst_reason="apt-get download $wanted failed (see $dir/debs/download.log)"
    return 1
  fi
  deb=$(find "$dir/debs" -name '*.deb' | head -1)
  if [ -z "$deb" ] || ! dpkg-deb -x "$deb" "$sysroot" 2>"$dir/debs/unpack.log"; then
    gst_reason="could not unpack $wanted (see $dir/debs/unpack.log)"
    rm -rf "$sysroot"
    return 1
  fi
  sed -i "s|^prefix=/usr\$|prefix=$sysroot/usr|" "$sysroot$multiarch_lib"/pkgconfig/*.pc
  for link in "$sysroot$multiarch_lib"/*.so; do
    [ -L "$link" ] || continue
    target=$(readlink "$link")
    ln -sfn "$multiarch_lib/${target##*/}" "$link"
  done
  if ! PKG_CONFIG_LIBDIR=$sysroot$multiarch_lib/pkgconfig:$multiarch_lib/pkgconfig:/usr/share/pkgconfig PKG_CONFIG_PATH= \
      pkg-config --exists gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0 gstreamer-check-1.0 \
      || [ ! -e "$sysroot$multiarch_lib/libgstvideo-1.0.so" ]; then
    gst_reason="the unpacked $wanted does not give pkg-config gstreamer-video-1.0 with its arm64 library"
    rm -rf "$sysroot"
    return 1
  fi
  echo "$wanted" >"$sysroot/.unpacked"
}
if unpack_gst_sysroot; then
  gst=(-DRAWBMP_BUILD_GST=ON "-DRAWBMP_AARCH64_SYSROOT=$sysroot")
else
  echo "aarch64 tests: the GStreamer plugin left out, $gst_reason"
  gst=(-DRAWBMP_BUILD_GST=OFF -DRAWBMP_AARCH64_SYSROOT=)
fi

generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
echo "== rawbmp for aarch64 Linux, in $dir"
cmake -S "$root" -B "$dir" "${generator[@]}" --toolchain "$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRAWBMP_INSTALL_PYTHON=OFF "${gst[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
# The launcher the build writes (tests/aarch64/CMakeLists.txt): the command
# started in the emulator as the toolchain file set it up.
emulated_rawbmp=$dir/emulated/rawbmp
[ -x "$emulated_rawbmp" ] || { echo "aarch64 tests: no emulator in the build ($emulated_rawbmp)" >&2; exit 1; }

status=0
fail() { echo "FAILED: $*"; status=1; }

# The library's exports.
exports=$(aarch64-linux-gnu-nm -D --defined-only "$dir/librawbmp.so" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort | tr '\n' ' ')
if [ "$exports" = "ProcessRawData SetParameters " ]; then
  echo "librawbmp.so (aarch64) exports ProcessRawData SetParameters"
else
  fail "librawbmp.so (aarch64) exports: $exports"
fi
# Only the baseline kernels, and nothing of the x86 dispatch: no AVX2 or
# AVX-512 set and no question to the CPU.
symbols=$(aarch64-linux-gnu-nm -C "$dir/librawbmp.so")
if grep -q "fast::baseline::" <<<"$symbols" && ! grep -qE "fast::avx2::|fast::avx512::|__cpu_model|__cpu_indicator_init" <<<"$symbols"; then
  echo "librawbmp.so (aarch64) holds the baseline kernels only"
else
  fail "librawbmp.so (aarch64): $(grep -cE "fast::avx2::|fast::avx512::|__cpu_model|__cpu_indicator_init" <<<"$symbols") symbols of the x86 dispatch"
fi
if ! file -L "$dir/librawbmp.so" "$dir/rawbmp" | grep -c "ARM aarch64" | grep -qx 2; then
  fail "build/aarch64/librawbmp.so or rawbmp is not an aarch64 file: $(file -L "$dir/librawbmp.so" "$dir/rawbmp")"
fi
# The plugin's exports: GStreamer's two entry points, nothing else.
if [ "${gst[0]}" = -DRAWBMP_BUILD_GST=ON ]; then
  plugin=$dir/gst/libgstrawbmp.so
  if [ ! -f "$plugin" ]; then
    fail "no GStreamer plugin at $plugin"
  elif ! file -L "$plugin" | grep -q "ARM aarch64"; then
    fail "$plugin is not an aarch64 file: $(file -L "$plugin")"
  else
    exports=$(aarch64-linux-gnu-nm -D --defined-only "$plugin" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort | tr '\n' ' ')
    if [ "$exports" = "gst_plugin_rawbmp_get_desc gst_plugin_rawbmp_register " ]; then
      echo "libgstrawbmp.so (aarch64) exports gst_plugin_rawbmp_get_desc gst_plugin_rawbmp_register"
    else
      fail "libgstrawbmp.so (aarch64) exports: $exports"
    fi
  fi
fi

# The suite on both paths.
echo "== the suite under $(sed -n 's/^exec \(.*\) .\/.*/\1/p' "$emulated_rawbmp")"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "$excluded" || status=1
echo "== the same, RAWBMP_PLAIN=1"
RAWBMP_PLAIN=1 ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "$excluded" || status=1

# The aarch64 command against the x86 one.
echo "== the aarch64 command against the x86 command ($x86)"
cases=$dir/equality
rm -rf "$cases"
python3 "$root/tests/aarch64/make_cases.py" "$root/tests/data" "$cases/input"
compared=0
differing=0
n=0
while read -r name param registry inputs; do
  n=$((n + 1))
  options=(--format raw --param "$param")
  [ "$registry" = - ] || options+=(--registry "$registry")
  read -r -a files <<<"$inputs"
  mkdir -p "$cases/x86/$name"
  set +e
  env -u RAWBMP_REGISTRY -u RAWBMP_PLAIN "$x86" convert "${files[@]}" -d "$cases/x86/$name" \
    "${options[@]}" --threads 1 2>"$cases/x86/$name.err"
  expected=$?
  set -e
  # Both paths, and now one thread, now four.
  for path in fast plain; do
    out=$cases/aarch64-$path/$name
    mkdir -p "$out"
    plain=()
    [ $path = plain ] && plain=(RAWBMP_PLAIN=1)
    set +e
    env -u RAWBMP_REGISTRY -u RAWBMP_PLAIN "${plain[@]}" "$emulated_rawbmp" convert "${files[@]}" \
      -d "$out" "${options[@]}" --threads $((n % 2 ? 1 : 4)) 2>"$out.err"
    got=$?
    set -e
    compared=$((compared + 1))
    if [ $got -ne $expected ]; then
      differing=$((differing + 1))
      fail "$name ($path): exit status $got, the x86 command's $expected: $(head -c 300 "$out.err")"
    elif ! diff -r "$cases/x86/$name" "$out" >/dev/null; then
      differing=$((differing + 1))
      fail "$name ($path): the bitmaps differ from the x86 command's ($(diff -rq "$cases/x86/$name" "$out" | head -2 | tr '\n' ' '))"
    fi
  done
done <"$cases/input/cases.list"
frames=$(find "$cases/x86" -name '*.raw' | wc -l)
echo "aarch64 command: $compared runs compared with the x86 command ($frames bitmaps each way), $differing differing"
[ "$frames" -gt 0 ] || fail "no bitmap came out of the x86 command"
exit $status

#!/usr/bin/env bash
# Checks the install and the Debian package, without touching the system:
#   - a staged install (cmake --install BUILD --prefix BUILD/stage): the
#     library with its version and SONAME, exporting exactly ProcessRawData
#     and SetParameters; the header; rawbmp.pc; the CMake package; the
#     commands; the manual pages; the documentation with the example settings
#     file; the GStreamer plugin, where the build has it, exporting only
#     GStreamer's entry points and loaded by gst-inspect-1.0 from the tree;
#     nothing of the tests or benchmarks;
#   - the examples, examples/c through pkg-config and examples/cmake through
#     find_package(rawbmp CONFIG), built against that install and run on the
#     real frames: ProcessRawData returns 1 and the bitmap is byte for byte
#     what the installed `rawbmp convert --format raw` writes. Again after the
#     staged tree was moved (rawbmp.pc and the CMake package find the tree
#     relative to themselves), and against the unpacked Debian package;
#   - BUILD/rawbmp_VERSION_ARCH.deb, which `make package` writes before this
#     runs: the files of the install under /usr and nothing else, nothing in
#     /etc, Depends worked out by dpkg-shlibdeps (libc6, libstdc++6,
#     zlib1g among them), the shlibs file, ldconfig by a trigger and no
#     maintainer scripts (dpkg -r then leaves nothing, not even an "rc"
#     entry), checksums that match, python3 and python3-numpy in Depends for
#     the Python package, and no error from lintian. The package is not
#     installed;
#   - one version everywhere: VERSION, and every artefact that carries one;
#     the licence (MIT) in the copyright file, the plugin and the packages.
#   tests/install/run-install-tests.sh [BUILD]      (default: build)
# Needs (Debian): cmake, g++, pkg-config, binutils, dpkg-dev (dpkg-deb,
# dpkg-shlibdeps for the package), file, groff-base, gzip, lintian; ninja-build or make;
# gstreamer1.0-tools where the plugin was built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
frames_dir=${RAWBMP_INSTALL_TEST_FRAMES:-$root/tests/data/frames}
work=$build/install-tests
stage=$build/stage
moved=$build/stage-moved

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

missing=()
for tool in cmake cc c++ pkg-config nm readelf dpkg-deb dpkg gzip groff ldd md5sum lintian; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: install tests need ${missing[*]} (Debian: cmake g++ pkg-config binutils dpkg-dev groff-base gzip libc-bin lintian)"
  exit 1
fi
layout=$build/install-layout.txt
[ -f "$layout" ] || { echo "FAIL: no $layout: $build is not a configured build"; exit 1; }
layout() { sed -n "s/^$1=//p" "$layout"; }
version=$(layout version)
major=$(layout soversion)
libdir=$(layout libdir)
includedir=$(layout includedir)
bindir=$(layout bindir)
mandir=$(layout mandir)
docdir=$(layout docdir)
gstplugindir=$(layout gstplugindir)
for v in version major libdir includedir bindir mandir docdir; do
  [ -n "${!v}" ] || { echo "FAIL: no $v in $layout"; exit 1; }
  case ${!v} in /*) echo "FAIL: $v is absolute (${!v}); these tests need folders under the prefix"; exit 1 ;; esac
done
case $gstplugindir in /*) echo "FAIL: gstplugindir is absolute ($gstplugindir)"; exit 1 ;; esac
if [ -n "$gstplugindir" ] && ! command -v gst-inspect-1.0 >/dev/null 2>&1; then
  echo "FAIL: install tests need gst-inspect-1.0 for the GStreamer plugin (Debian: gstreamer1.0-tools)"
  exit 1
fi
arch=$(dpkg --print-architecture)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

frames=()
for f in "$frames_dir"/*_[0-9]*x[0-9]*.raw; do [ -f "$f" ] && frames+=("$f"); done
[ ${#frames[@]} -gt 0 ] || fail "no frames NAME_WxH.raw in $frames_dir"

rm -rf "$work" "$stage" "$moved"
mkdir -p "$work"

# Every file and link under a tree, relative to it, sorted.
list_files() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# The options a command's --help names, one a line.
help_options() { "$1" --help | grep -oE '(^|[ [|])--?[a-zA-Z][a-zA-Z-]*' | grep -oE -- '--?[a-zA-Z-]+' | LC_ALL=C sort -u; }

check_library() {
  local lib=$1/$libdir
  [ -f "$lib/librawbmp.so.$version" ] && [ ! -L "$lib/librawbmp.so.$version" ] || return 1
  [ "$(readlink "$lib/librawbmp.so.$major")" = "librawbmp.so.$version" ] || return 1
  [ "$(realpath "$lib/librawbmp.so")" = "$(realpath "$lib/librawbmp.so.$version")" ] || return 1
}
soname_of() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
exports_of() { nm -D --defined-only "$1" | awk '{ print $2, $3 }' | LC_ALL=C sort | tr '\n' ' '; }

check_man_page() {
  local page=$1 command=$2 source text warnings option absent=()
  source=$(gzip -dc "$page") || return 1
  warnings=$(groff -man -ww -z -Tutf8 2>&1 <<<"$source") || return 1
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  grep -q "^\.TH .*\"rawbmp $version\"" <<<"$source" || { echo "not the version $version"; return 1; }
  # One long line, no hyphenation: an option is never broken.
  text=$(groff -man -Tascii -P-cbou -rLL=2000n -rHY=0 2>/dev/null <<<"$source")
  while read -r option; do
    grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|$)" <<<"$text" || absent+=("$option")
  done < <(help_options "$command")
  [ ${#absent[@]} -eq 0 ] || { echo "options of $command --help not in the page: ${absent[*]}"; return 1; }
}

# The GStreamer plugin of an installed tree: GStreamer loads it from there
# (its registry in the work folder, no other plugins), it needs no
# librawbmp.so (the library is built in), and it exports GStreamer's two
# entry points alone.
check_gst_plugin() {
  local tree=$1 label=$2 plugin=$1/$gstplugindir/libgstrawbmp.so
  check "$label: $gstplugindir/libgstrawbmp.so" test -f "$plugin"
  check "$label: the plugin exports only gst_plugin_rawbmp_get_desc and gst_plugin_rawbmp_register" \
    test "$(exports_of "$plugin")" = "T gst_plugin_rawbmp_get_desc T gst_plugin_rawbmp_register "
  check "$label: the plugin does not load librawbmp.so" sh -c '! ldd "$1" | grep -q librawbmp' _ "$plugin"
  local empty=$work/gst-no-plugins-$label inspected
  mkdir -p "$empty"
  inspected=$(GST_REGISTRY=$work/gst-registry-$label.bin GST_PLUGIN_SYSTEM_PATH=$empty \
    GST_PLUGIN_PATH=$tree/$gstplugindir gst-inspect-1.0 rawbmp 2>&1) || true
  check "$label: gst-inspect-1.0 finds the element rawbmp in $gstplugindir" \
    grep -qE "^ *Filename +$(realpath "$plugin")\$" <<<"$inspected"
}

# What an installed tree (a prefix) must hold, and must not.
check_tree() {
  local tree=$1 label=$2 lib
  lib=$tree/$libdir/librawbmp.so.$version
  check "$label: librawbmp.so.$version, the links librawbmp.so.$major and librawbmp.so" check_library "$tree"
  check "$label: SONAME librawbmp.so.$major" test "$(soname_of "$lib")" = "librawbmp.so.$major"
  check "$label: exports exactly ProcessRawData and SetParameters (nm -D)" \
    test "$(exports_of "$lib")" = "T ProcessRawData T SetParameters "
  check "$label: $includedir/rawbmp.h is the build's header" cmp -s "$tree/$includedir/rawbmp.h" "$build/include/rawbmp.h"
  check "$label: $libdir/pkgconfig/rawbmp.pc" test -f "$tree/$libdir/pkgconfig/rawbmp.pc"
  local f
  for f in rawbmpConfig.cmake rawbmpConfigVersion.cmake rawbmpTargets.cmake; do
    check "$label: $libdir/cmake/rawbmp/$f" test -f "$tree/$libdir/cmake/rawbmp/$f"
  done
  check "$label: $bindir holds rawbmp and rawbmp-trace, nothing else" \
    test "$(ls -A "$tree/$bindir" 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')" = "rawbmp rawbmp-trace "
  check "$label: rawbmp and rawbmp-trace are executable" test -x "$tree/$bindir/rawbmp" -a -x "$tree/$bindir/rawbmp-trace"
  check "$label: rawbmp --version says $version" test "$("$tree/$bindir/rawbmp" --version)" = "rawbmp $version"
  check "$label: rawbmp-trace --help runs" "$tree/$bindir/rawbmp-trace" --help >/dev/null
  check "$label: man1/rawbmp.1.gz (gzip, no groff warnings, every option of --help)" \
    check_man_page "$tree/$mandir/man1/rawbmp.1.gz" "$tree/$bindir/rawbmp"
  check "$label: man1/rawbmp-trace.1.gz (gzip, no groff warnings, every option of --help)" \
    check_man_page "$tree/$mandir/man1/rawbmp-trace.1.gz" "$tree/$bindir/rawbmp-trace"
  local doc=$tree/$docdir
  for f in README.md docs/settings.md docs/pipeline.md examples/registry.reg examples/c/convert_frame.c \
           examples/cmake/CMakeLists.txt; do
    check "$label: $docdir/$f" test -f "$doc/$f"
  done
  check "$label: $docdir/copyright is in Debian's machine-readable format, the MIT (Expat) licence for all files" \
    sh -c 'head -n1 "$1" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
           grep -qx "Files: \*" "$1" && grep -qx "Copyright: [0-9-]* the rawbmp authors" "$1" &&
           grep -qx "License: Expat" "$1"' _ "$doc/copyright"
  check "$label: every picture of the documentation has its own Files paragraph in $docdir/copyright" \
    check_pictures_licensed "$doc"
  check "$label: $docdir/changelog.gz's latest entry is version $version" \
    sh -c 'gzip -dc "$1" | head -n1 | grep -q "^rawbmp ($2) "' _ "$doc/changelog.gz" "$version"
  check "$label: the example settings file parses whole (rawbmp settings --check)" \
    "$tree/$bindir/rawbmp" settings --registry "$doc/examples/registry.reg" --check >/dev/null
  check "$label: the man page and the example name /etc/rawbmp/registry.reg" \
    sh -c "gzip -dc '$tree/$mandir/man1/rawbmp.1.gz' | grep -q '/etc/rawbmp/registry\.reg' &&
           grep -q '/etc/rawbmp/registry\.reg' '$doc/examples/registry.reg'"
  local stray
  stray=$(cd "$tree" && find . \( -iname '*test*' -o -iname '*bench*' -o -iname '*fuzz*' -o -name '*.a' \
            -o -iname '*bmpproc*' -o -name 'CMakeCache.txt' \) -print)
  check "$label: nothing of the tests, benchmarks, fuzz targets or the static library${stray:+ ($stray)}" test -z "$stray"
  stray=$(cd "$tree/$libdir" && find . -maxdepth 1 -name '*.so*' ! -name 'librawbmp.so*' -print)
  check "$label: no other shared library in $libdir${stray:+ ($stray)}" test -z "$stray"
  [ -z "$gstplugindir" ] || check_gst_plugin "$tree" "$label"
  check_versions "$tree" "$label"
}

# The documentation's pictures were made from frames under their own
# licences: each is matched by a Files paragraph other than "Files: *".
check_pictures_licensed() {
  local doc=$1 picture pattern matched unmatched=()
  local patterns
  patterns=$(awk '/^Files:/ { f = 1; sub(/^Files: */, ""); print; next } f && /^ / { print; next } { f = 0 }' \
               "$doc/copyright" | tr -s ' ' '\n' | grep -vx '\*' | grep . || true)
  for picture in "$doc"/docs/images/*; do
    [ -f "$picture" ] || continue
    matched=
    while read -r pattern; do
      # shellcheck disable=SC2053  # the pattern is a glob
      [[ docs/images/$(basename "$picture") == $pattern ]] && matched=1
    done <<<"$patterns"
    [ -n "$matched" ] || unmatched+=("$(basename "$picture")")
  done
  [ ${#unmatched[@]} -eq 0 ] || { echo "no licence paragraph for: ${unmatched[*]}"; return 1; }
}

# Every artefact of an installed tree that carries a version says $version:
# the header's macros, the CMake package, the Python package, the plugin (the
# command, the manual pages and rawbmp.pc are checked where they are tested).
check_versions() {
  local tree=$1 label=$2 macros said
  macros=$(printf '#include <rawbmp.h>\n' | cc -dM -E -I "$tree/$includedir" - |
           sed -nE 's/^#define RAWBMP_VERSION_(MAJOR|MINOR|PATCH|STRING) (.*)/\1=\2/p' | LC_ALL=C sort | tr '\n' ' ')
  check "$label: rawbmp.h's RAWBMP_VERSION_MAJOR, _MINOR, _PATCH and _STRING say $version${macros:+ ($macros)}" \
    test "$macros" = "MAJOR=${version%%.*} MINOR=$(cut -d. -f2 <<<"$version") PATCH=${version##*.} STRING=\"$version\" "
  check "$label: the CMake package's version is $version" \
    grep -qxF "set(PACKAGE_VERSION \"$version\")" "$tree/$libdir/cmake/rawbmp/rawbmpConfigVersion.cmake"
  local init
  init=$(find "$tree" -path '*-packages/rawbmp/__init__.py')
  said=$([ -n "$init" ] && PYTHONPATH=$(dirname "$(dirname "$init")") /usr/bin/python3 -B -c \
           'import rawbmp; print(rawbmp.__version__)' 2>&1) || said="($said)"
  check "$label: the Python package's __version__ is $version${said:+ (says $said)}" test "$said" = "$version"
  if [ -n "$gstplugindir" ]; then
    said=$(GST_REGISTRY=$work/gst-registry-$label.bin GST_PLUGIN_SYSTEM_PATH=$work/gst-no-plugins-$label \
           GST_PLUGIN_PATH=$tree/$gstplugindir gst-inspect-1.0 rawbmp 2>&1 | sed -nE 's/^ *Version +//p')
    check "$label: gst-inspect-1.0 gives the plugin's version as $version" test "$said" = "$version"
    said=$(GST_REGISTRY=$work/gst-registry-$label.bin GST_PLUGIN_SYSTEM_PATH=$work/gst-no-plugins-$label \
           GST_PLUGIN_PATH=$tree/$gstplugindir gst-inspect-1.0 rawbmp 2>&1 | sed -nE 's/^ *License +//p')
    check "$label: gst-inspect-1.0 gives the plugin's licence as MIT/X11" test "$said" = "MIT/X11"
  fi
}

# The two examples built against an installed tree, on every frame.
check_examples() {
  local tree=$1 label=$2 out=$work/examples-$2
  rm -rf "$out"
  mkdir -p "$out/reference-indoor" "$out/reference-rgb"
  local pcs
  pcs=$(find "$tree" -name rawbmp.pc)
  if [ "$(wc -l <<<"$pcs")" != 1 ] || [ -z "$pcs" ]; then
    fail "$label: one rawbmp.pc in the tree (found: ${pcs:-none})"
    return
  fi
  local -x PKG_CONFIG_LIBDIR PKG_CONFIG_PATH=
  PKG_CONFIG_LIBDIR=$(dirname "$pcs")
  check "$label: pkg-config --modversion rawbmp is $version" test "$(pkg-config --modversion rawbmp)" = "$version"
  local pc_libdir pc_includedir
  pc_libdir=$(pkg-config --variable=libdir rawbmp)
  pc_includedir=$(pkg-config --variable=includedir rawbmp)
  check "$label: rawbmp.pc's libdir is in the tree" \
    test "$(realpath -m "$pc_libdir")" = "$(realpath "$tree/$libdir")"
  check "$label: rawbmp.pc's includedir is in the tree" \
    test "$(realpath -m "$pc_includedir")" = "$(realpath "$tree/$includedir")"

  # shellcheck disable=SC2046  # the flags are words
  if cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$out/convert_frame" "$root/examples/c/convert_frame.c" \
       $(pkg-config --cflags --libs rawbmp) -Wl,-rpath,"$pc_libdir" >"$out/c-build.log" 2>&1; then
    pass "$label: examples/c builds with pkg-config --cflags --libs rawbmp"
  else
    cat "$out/c-build.log"
    fail "$label: examples/c builds with pkg-config --cflags --libs rawbmp"
    return
  fi
  if cmake -S "$root/examples/cmake" -B "$out/cmake" "${generator[@]}" -DCMAKE_PREFIX_PATH="$tree" \
       -DCMAKE_BUILD_TYPE=Release >"$out/cmake-build.log" 2>&1 &&
     cmake --build "$out/cmake" >>"$out/cmake-build.log" 2>&1; then
    pass "$label: examples/cmake builds with find_package(rawbmp CONFIG) and rawbmp::rawbmp"
  else
    cat "$out/cmake-build.log"
    fail "$label: examples/cmake builds with find_package(rawbmp CONFIG) and rawbmp::rawbmp"
    return
  fi
  check "$label: CMake found the package in the tree" \
    test "$(sed -n 's/^rawbmp_DIR:PATH=//p' "$out/cmake/CMakeCache.txt")" = "$tree/$libdir/cmake/rawbmp"
  local program resolved
  for program in "$out/convert_frame" "$out/cmake/convert_frame_rgb"; do
    resolved=$(ldd "$program" | sed -n 's/^[[:space:]]*librawbmp\.so\.[0-9]* => \([^ ]*\).*/\1/p')
    check "$label: $(basename "$program") loads librawbmp.so.$major from the tree" \
      test "$(realpath -m "$resolved")" = "$(realpath "$tree/$libdir/librawbmp.so.$version")"
  done

  # Both programs and the installed command read the example settings file.
  local -x RAWBMP_REGISTRY=$root/examples/registry.reg
  local frame name size width height rawbmp=$tree/$bindir/rawbmp
  for frame in "${frames[@]}"; do
    name=$(basename "$frame" .raw)
    size=${name##*_}
    width=${size%x*}
    height=${size#*x}
    "$rawbmp" convert "$frame" --format raw -d "$out/reference-indoor" >/dev/null
    "$rawbmp" convert "$frame" --format raw -d "$out/reference-rgb" --param 0x1200000 >/dev/null
    check "$label: C example on $name returned 1, output as rawbmp convert --format raw" \
      sh -c '"$1" "$2" "$3" "$4" "$5" | grep -qx "ProcessRawData returned 1" && cmp "$5" "$6"' _ \
        "$out/convert_frame" "$frame" "$width" "$height" "$out/$name.c.raw" "$out/reference-indoor/$name.raw"
    check "$label: CMake example (RGB profile) on $name returned 1, output as rawbmp convert --param 0x1200000" \
      sh -c '"$1" "$2" "$3" "$4" "$5" | grep -qx "ProcessRawData returned 1" && cmp "$5" "$6"' _ \
        "$out/cmake/convert_frame_rgb" "$frame" "$width" "$height" "$out/$name.cmake.raw" "$out/reference-rgb/$name.raw"
  done
  # An odd width is refused: the example says 0 and fails.
  if [ ${#frames[@]} -gt 0 ]; then
    local said status=0
    said=$("$out/convert_frame" "${frames[0]}" 3 2 "$out/refused.raw") || status=$?
    check "$label: C example on an odd width says 0 and exits 1, writes nothing" \
      test "$said|$status|$([ -e "$out/refused.raw" ] && echo written)" = "ProcessRawData returned 0|1|"
  fi
}

# The version is written in VERSION alone (the documentation and the
# changelog aside): a copy anywhere else would drift from it.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  copies=$(git -C "$root" grep -lwIF "$version" -- ':!VERSION' ':!*.md' ':!docs/' ':!cmake/debian/changelog' |
           tr '\n' ' ' || true)
  check "the version $version is written in VERSION and nowhere else${copies:+ (also in $copies)}" test -z "$copies"
  check "VERSION holds the build's version" test "$(head -n1 "$root/VERSION")" = "$version"
fi

echo "== staged install: cmake --install $build --prefix $stage"
if cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1; then
  pass "cmake --install"
else
  cat "$work/install.log"
  fail "cmake --install"
  echo "install tests: $failures failed"
  exit 1
fi
check_tree "$stage" stage
check_examples "$stage" stage

echo "== the staged install moved to $moved"
mv "$stage" "$moved"
check_examples "$moved" moved
mv "$moved" "$stage"

echo "== the Debian package"
debs=("$build"/rawbmp_*.deb)
deb=$build/rawbmp_${version}_$arch.deb
if [ "${debs[*]}" != "$deb" ]; then
  fail "one package, $deb (found: ${debs[*]}); make package writes it"
else
  pass "$(basename "$deb")"
  field() { dpkg-deb -f "$deb" "$1"; }
  check "Package rawbmp, Version $version, Architecture $arch" \
    test "$(field Package) $(field Version) $(field Architecture)" = "rawbmp $version $arch"
  depends=$(field Depends)
  echo "   Depends: $depends"
  for dep in libc6 libstdc++6 zlib1g; do
    check "Depends names $dep with a version from shlibdeps" grep -qE "(^|, )${dep//+/\\+} \(>= [^)]+\)" <<<"$depends"
  done

  dpkg-deb -c "$deb" >"$work/deb-contents.txt"
  deb_paths=$(awk '{ print $6 }' "$work/deb-contents.txt")
  check "every path of the package is under ./usr/" test -z "$(grep -vxE '\./|\./usr/.*' <<<"$deb_paths" || true)"
  check "nothing in /etc (no live settings file)" \
    test -z "$(grep -E '^\./etc(/|$)' <<<"$deb_paths" || true)"
  for path in "$libdir/librawbmp.so.$version" "$libdir/librawbmp.so.$major" "$libdir/librawbmp.so" \
              "$includedir/rawbmp.h" "$libdir/pkgconfig/rawbmp.pc" "$libdir/cmake/rawbmp/rawbmpConfig.cmake" \
              "$libdir/cmake/rawbmp/rawbmpConfigVersion.cmake" "$libdir/cmake/rawbmp/rawbmpTargets.cmake" \
              "$bindir/rawbmp" "$bindir/rawbmp-trace" "$mandir/man1/rawbmp.1.gz" \
              "$docdir/examples/registry.reg"; do
    check "dpkg-deb -c lists /usr/$path" grep -qx "\./usr/$path" <<<"$deb_paths"
  done
  if [ -n "$gstplugindir" ]; then
    check "dpkg-deb -c lists /usr/$gstplugindir/libgstrawbmp.so" \
      grep -qx "\./usr/$gstplugindir/libgstrawbmp\.so" <<<"$deb_paths"
    check "Depends names libgstreamer1.0-0 (the plugin)" grep -qE "(^|, )libgstreamer1\.0-0 \(>= [^)]+\)" <<<"$depends"
  fi
  check "dpkg-deb -c lists the Python package" \
    grep -qx '\./usr/lib/python3/dist-packages/rawbmp/__init__\.py' <<<"$deb_paths"
  # The Python package goes to the prefix's own site directory
  # (lib/python3/dist-packages under /usr, lib/python3.X/site-packages under
  # the staging prefix): the same files under either name.
  site='s#^lib/python3[^/]*/(site|dist)-packages/#lib/python-site/#'
  awk '$1 !~ /^d/ { sub("^\\./usr/", "", $6); print $6 }' "$work/deb-contents.txt" |
    sed -E "$site" | LC_ALL=C sort >"$work/deb-files.txt"
  list_files "$stage" | sed -E "$site" | LC_ALL=C sort >"$work/stage-files.txt"
  if diff -u "$work/stage-files.txt" "$work/deb-files.txt" >"$work/files.diff"; then
    pass "the package holds the files of the install, no more and no fewer"
  else
    cat "$work/files.diff"
    fail "the package holds the files of the install, no more and no fewer"
  fi

  rm -rf "$work/deb-control" "$work/deb-root"
  dpkg-deb -e "$deb" "$work/deb-control"
  dpkg-deb -x "$deb" "$work/deb-root"
  check "no conffiles" test ! -e "$work/deb-control/conffiles"
  check "shlibs: librawbmp $major rawbmp (>= $version)" \
    grep -qx "librawbmp $major rawbmp (>= $version)" "$work/deb-control/shlibs"
  check "ldconfig runs by the trigger: activate-noawait ldconfig" \
    grep -qx "activate-noawait ldconfig" "$work/deb-control/triggers"
  # A postrm would keep the package in dpkg's database after dpkg -r.
  check "no maintainer scripts (preinst, postinst, prerm, postrm)" \
    test -z "$(cd "$work/deb-control" && ls -d preinst postinst prerm postrm 2>/dev/null)"
  for dep in python3 python3-numpy; do
    check "Depends names $dep (the Python package)" grep -qE "(^|, )$dep(,|$| )" <<<"$depends"
  done
  status=0
  lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
  grep -vx 'running with root privileges is not recommended!' "$work/lintian.txt" || true
  check "lintian reports no error" test "$status" = 0
  check "md5sums match the unpacked files" \
    sh -c 'cd "$1" && md5sum --check --quiet "$2"' _ "$work/deb-root" "$work/deb-control/md5sums"
  check_tree "$work/deb-root/usr" package
  check_examples "$work/deb-root/usr" package
fi

if [ "$failures" -gt 0 ]; then
  echo "install tests: $failures failed"
  exit 1
fi
echo "install tests: all passed"

#!/usr/bin/env bash
# Tests of scripts/setup.sh against stand-ins for dpkg-query, dpkg,
# apt-cache, apt-get, id and sudo: a PATH that holds only those (and bash
# and env), so what the script finds, runs and prints is all seen here, and
# nothing is installed.
#   tests/scripts/setup_test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/scripts/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# A fresh machine in $work/m: bin/ with the stand-ins, and their state:
# installed (one package a line), known (what apt's lists hold), foreign
# (dpkg's foreign architectures), uid, log (every apt-get, dpkg change and
# sudo call).
machine() {
  local m=$work/m
  rm -rf "$m"
  mkdir -p "$m/bin"
  ln -s "$BASH" "$m/bin/bash"
  ln -s "$(command -v env)" "$m/bin/env"
  : >"$m/installed"; : >"$m/known"; : >"$m/foreign"; : >"$m/log"
  echo 0 >"$m/uid"
  stub dpkg-query <<'EOF'
# -W -f=FORMAT PACKAGE
format=${2#-f=}; package=$3
while read -r p; do
  if [ "$p" = "$package" ]; then
    case $format in
      *Status-Abbrev*) printf 'ii ' ;;
      *Depends*) [ -f "$M/clang_depends" ] && printf '%s' "$(<"$M/clang_depends")" ;;
    esac
    exit 0
  fi
done <"$M/installed"
echo "dpkg-query: no packages found matching $package" >&2
exit 1
EOF
  stub dpkg <<'EOF'
case $1 in
  --print-architecture) if [ -s "$M/arch" ]; then cat "$M/arch"; else echo amd64; fi ;;
  --print-foreign-architectures) [ -s "$M/foreign" ] && printf '%s\n' "$(<"$M/foreign")"; exit 0 ;;
  --add-architecture) echo "dpkg --add-architecture $2" >>"$M/log"; echo "$2" >>"$M/foreign" ;;
  *) exit 2 ;;
esac
EOF
  stub apt-cache <<'EOF'
case $1 in
  show) while read -r p; do [ "$p" = "$2" ] && exit 0; done <"$M/known"; exit 100 ;;
  depends) [ -f "$M/apt_clang_depends" ] || exit 100
           printf 'clang\n  Depends: %s\n' "$(<"$M/apt_clang_depends")" ;;
esac
EOF
  stub apt-get <<'EOF'
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$M/log"
[ -f "$M/apt_fails" ] && exit 100
if [ "$1" = update ] && [ -f "$M/known_after_update" ]; then
  cat_known=$(<"$M/known_after_update"); printf '%s\n' "$cat_known" >>"$M/known"
fi
if [ "$1" = install ]; then
  for a in "$@"; do
    case $a in install|-*) ;; *) [ -f "$M/installs_nothing" ] || echo "$a" >>"$M/installed" ;; esac
  done
fi
exit 0
EOF
  stub id <<'EOF'
[ "$1" = -u ] && echo "$(<"$M/uid")"
EOF
}

# stub NAME: a stand-in whose body is read from standard input.
stub() {
  { echo "#!$BASH"; echo "M=$work/m"; cat; } >"$work/m/bin/$1"
  chmod +x "$work/m/bin/$1"
}

with_sudo() {
  stub sudo <<'EOF'
echo "sudo $*" >>"$M/log"
exec "$@"
EOF
}

# Every package of a group, one a line (the stand-ins know clang as 14).
group() { PATH=$work/m/bin "$BASH" "$script" --list "$@"; }

# run ARGS...: the script on the stand-in machine; sets out and status.
run() {
  out=$(PATH=$work/m/bin "$BASH" "$script" "$@" 2>&1)
  status=$?
}

check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    echo "  output: $out"
    echo "  status: $status"
    echo "  log: $(<"$work/m/log")"
  fi
}

has() { [[ $out == *"$1"* ]]; }
hasnt() { [[ $out != *"$1"* ]]; }
logged() { [[ $(<"$work/m/log") == *"$1"* ]]; }
log_empty() { [ ! -s "$work/m/log" ]; }
is() { [ "$status" = "$1" ]; }

install_all() { # install_all GROUP...: marks every package of the groups installed
  group "$@" >>"$work/m/installed"
}

# --- The lists.
machine
demo=$(group demo)
test_list=$(group test)
out=$test_list status=0
for p in $demo; do check "demo's $p is in test" grep -qx -- "$p" <<<"$test_list"; done
for p in $(group fuzz); do check "fuzz's $p is in test" grep -qx -- "$p" <<<"$test_list"; done
for p in cmake g++ make libpng-dev libgtest-dev googletest clang libclang-rt-14-dev \
         g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 valgrind pkg-config \
         binutils python3 python3-numpy python3-pytest python3-setuptools dpkg-dev; do
  check "test lists $p" grep -qx -- "$p" <<<"$test_list"
done
check "each package once" [ "$(sort <<<"$test_list" | uniq -d)" = "" ]
check "demo has no Wine" [ "$(grep -c wine <<<"$demo")" = 0 ]
check "bench has Google Benchmark" grep -qx libbenchmark-dev <<<"$(group bench)"
run --check nosuchgroup
check "unknown group: usage error" is 2
run --check
check "no group: usage error" is 2

# --- The machine's architecture: the x86-64 part of the test group (the
# cross builds and their emulators) only on amd64.
for p in g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libpng-dev:arm64 libstdc++6:arm64; do
  check "amd64: test lists $p" grep -qx -- "$p" <<<"$test_list"
done
machine
echo arm64 >"$work/m/arch"
arm_list=$(group test)
out=$arm_list status=0
for p in g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 g++-aarch64-linux-gnu \
         qemu-user libgtest-dev:arm64; do
  check "arm64: test does not list $p" eval '! grep -qx -- "$p" <<<"$arm_list"'
done
for p in g++ cmake libgtest-dev clang valgrind python3-pytest dpkg-dev; do
  check "arm64: test lists $p" grep -qx -- "$p" <<<"$arm_list"
done
install_all test
run test
check "arm64: everything there, nothing run" log_empty
check "arm64: no foreign architecture added" eval '! logged "add-architecture"'

# --- Everything there: --check says so, install mode does nothing.
machine
install_all test
run --check test
check "complete: --check exits 0" is 0
check "complete: --check says nothing is missing" has "nothing missing for test"
run test
check "complete: install exits 0" is 0
check "complete: install runs nothing" log_empty
check "complete: install prints nothing" [ -z "$out" ]

# --- Some packages missing: --check names exactly those and installs nothing.
machine
install_all test
grep -vx -e cmake -e libpng-dev -e wine32:i386 "$work/m/installed" >"$work/m/i2"
mv "$work/m/i2" "$work/m/installed"
run --check test
check "missing: --check exits 1" is 1
check "missing: --check names them" has "missing for test: cmake libpng-dev wine32:i386"
check "missing: --check installs nothing" log_empty
run --check demo
check "missing for demo: only demo's" has "missing for demo: cmake libpng-dev"
check "missing for demo: not wine" hasnt wine32

# --- As root: adds i386, updates, installs exactly the missing packages.
run test
check "root: exits 0" is 0
check "root: prints what it installs" has "installing for test: cmake libpng-dev wine32:i386"
check "root: adds the i386 architecture" logged "dpkg --add-architecture i386"
check "root: updates the lists" logged "apt-get update -qq (DEBIAN_FRONTEND=noninteractive)"
check "root: installs them" \
  logged "apt-get install -y -qq --no-install-recommends cmake libpng-dev wine32:i386 (DEBIAN_FRONTEND=noninteractive)"
check "root: no sudo" eval '! logged sudo'
check "root: ends with nothing missing" has "nothing missing for test"
run --check test
check "root: afterwards --check passes" is 0

# --- i386 already there: not added again.
machine
install_all test
grep -vx wine32:i386 "$work/m/installed" >"$work/m/i2"; mv "$work/m/i2" "$work/m/installed"
echo i386 >"$work/m/foreign"
run test
check "i386 present: exits 0" is 0
check "i386 present: not added again" eval '! logged "add-architecture"'
check "i386 present: installs wine32:i386" logged "--no-install-recommends wine32:i386 "

# --- Not root, with sudo: the same through sudo.
machine
with_sudo
echo 1000 >"$work/m/uid"
install_all demo
run demo bench
check "sudo: exits 0" is 0
check "sudo: apt-get through sudo" logged "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libbenchmark-dev"
check "sudo: prints what it installs" has "installing for demo bench: libbenchmark-dev"
check "sudo: names the optional OpenCV" has "optional, not installed: libopencv-dev"

# --- Not root, no sudo: one message naming the packages, nothing run.
machine
echo 1000 >"$work/m/uid"
install_all demo
grep -vx libpng-dev "$work/m/installed" >"$work/m/i2"; mv "$work/m/i2" "$work/m/installed"
run test
check "no sudo: fails" is 1
check "no sudo: says why" has "not root and no sudo"
check "no sudo: names the packages" has "missing for test: libpng-dev clang libclang-rt-14-dev libgtest-dev googletest"
check "no sudo: gives the commands" has "dpkg --add-architecture i386; apt-get update; apt-get install libpng-dev"
check "no sudo: runs nothing" log_empty
check "no sudo: one line" [ "$(wc -l <<<"$out")" = 1 ]

# --- apt-get fails, or installs less than asked: a failure that names them.
machine
install_all demo
grep -vx make "$work/m/installed" >"$work/m/i2"; mv "$work/m/i2" "$work/m/installed"
touch "$work/m/apt_fails"
run demo
check "apt-get fails: fails" is 1
check "apt-get fails: says so" has "apt-get update failed: missing for demo: make"
rm "$work/m/apt_fails"
touch "$work/m/installs_nothing"
run demo
check "nothing installed: fails" is 1
check "nothing installed: says so" has "apt-get did not install them all: missing for demo: make"

# --- Not a Debian-like system: one message naming the packages.
machine
rm "$work/m/bin/dpkg-query" "$work/m/bin/apt-get"
run demo
check "not Debian: fails" is 1
check "not Debian: says so" has "not a Debian-like system"
check "not Debian: names the packages" has "g++ cmake make libpng-dev"
check "not Debian: one line" [ "$(wc -l <<<"$out")" = 1 ]
run --check fuzz
check "not Debian, --check: fails" is 1
check "not Debian: names the clang runtime" has "libclang-rt-14-dev"

# --- The clang runtime follows the default clang's version and release.
machine
echo "clang-14 (>= 14~)" >"$work/m/clang_depends"
install_all demo
printf '%s\n' clang cmake make >>"$work/m/installed"
run --check fuzz
check "clang 14 installed: wants libclang-rt-14-dev" has "missing for fuzz: libclang-rt-14-dev"
machine
echo "clang-18" >"$work/m/apt_clang_depends"
echo libclang-rt-18-dev >"$work/m/known"
run --check fuzz
check "clang 18 to come: wants libclang-rt-18-dev" has "missing for fuzz: cmake make clang libclang-rt-18-dev"
machine
echo "clang-14" >"$work/m/apt_clang_depends"
echo libclang-common-14-dev >"$work/m/known"
run --check fuzz
check "runtime not split out: wants libclang-common-14-dev" has "libclang-common-14-dev"
# A fresh machine has no lists: the name is looked up again after the update.
machine
printf '%s\n' libclang-common-14-dev >"$work/m/known_after_update"
stub apt-cache <<'EOF'
case $1 in
  show) while read -r p; do [ "$p" = "$2" ] && exit 0; done <"$M/known"; exit 100 ;;
  depends) [ -s "$M/known" ] || exit 100; printf 'clang\n  Depends: clang-14\n' ;;
esac
EOF
run fuzz
check "lists after update: exits 0" is 0
check "lists after update: installs the release's runtime" \
  logged "--no-install-recommends cmake make clang libclang-common-14-dev "

# --- npm: Debian's, unless the machine's Node.js has its own.
machine
out=$(group wasm) status=0
check "no npm command: wants Debian's npm" grep -qx npm <<<"$out"
stub npm <<'EOF'
exit 0
EOF
out=$(group wasm) status=0
check "an npm command: no npm package" hasnt npm
check "an npm command: still nodejs and emscripten" has $'emscripten\nnodejs'

echo "setup script: $passed passed, $failed failed"
[ "$failed" = 0 ]

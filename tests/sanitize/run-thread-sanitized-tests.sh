#!/usr/bin/env bash
# Builds the library and the tests with clang under ThreadSanitizer, in
# build/tsan, and runs the threaded tests there: every GoogleTest test whose
# name holds Thread, WorkerPool or Parallel (so later threaded tests join by
# their names), and the unload loop. Any data race, lock-order inversion or
# misuse of a mutex ends the offending process with an error, so a single
# report fails the run.
#
#   tests/sanitize/run-thread-sanitized-tests.sh
#
# BUILD_DIR overrides the build folder, JOBS the parallelism, TSAN_FILTER the
# GoogleTest filter, UNLOAD_ROUNDS the rounds of the unload loop (100).
#
# Tests that fork a process with threads (PoolAcrossFork) are left out by
# their name: ThreadSanitizer does not support new threads in the child of a
# multi-threaded fork.
#
# ThreadSanitizer needs its fixed layout of the address space. Where the
# kernel randomises mappings more widely than the runtime allows (a large
# vm.mmap_rnd_bits) it stops with "unexpected memory mapping"; the usual way
# round that without root is to run the tests with address-space
# randomisation off for them alone (setarch -R), which this script does when
# a probe program shows the need.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CC=${SANITIZE_CC:-clang}
CXX=${SANITIZE_CXX:-clang++}
FILTER=${TSAN_FILTER:-'*Thread*:*WorkerPool*:*Parallel*'}
UNLOAD_ROUNDS=${UNLOAD_ROUNDS:-100}

# The shared runtime, so that librawbmp.so (linked with -z defs) can resolve
# the sanitizer's entry points; the binaries find it through their run path.
runtime=$("$CXX" -print-file-name=libclang_rt.tsan-$(uname -m).so)
runtime_dir=$(dirname "$runtime")
if [ ! -e "$runtime" ]; then
  echo "run-thread-sanitized-tests: $CXX has no shared TSan runtime ($runtime)" >&2
  exit 2
fi

flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"
# The shared runtime must start before the libraries' initialisers: each
# program gets a pre-initialiser that starts it (tsan_preinit.c).
mkdir -p "$BUILD_DIR"
preinit=$(realpath "$BUILD_DIR")/tsan_preinit.o
"$CC" -c -O1 tests/sanitize/tsan_preinit.c -o "$preinit"
link="-shared-libsan -Wl,-rpath,$runtime_dir"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=1}

# Does a sanitized program run here as it is, or only without randomisation?
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <thread>\nint main() { std::thread([] {}).join(); }\n' >"$probe_dir/probe.cpp"
"$CXX" $flags $link "$probe_dir/probe.cpp" "$preinit" -o "$probe_dir/probe"
run=()
if ! "$probe_dir/probe" >"$probe_dir/log" 2>&1; then
  if setarch "$(uname -m)" -R "$probe_dir/probe" >/dev/null 2>&1; then
    echo "run-thread-sanitized-tests: running with address-space randomisation off (setarch -R)"
    run=(setarch "$(uname -m)" -R)
  else
    echo "run-thread-sanitized-tests: ThreadSanitizer cannot run here:" >&2
    cat "$probe_dir/log" >&2
    exit 2
  fi
fi

# Ninja where it is installed and CMAKE_GENERATOR (which CMake reads) names
# no other; CMake's Makefiles otherwise.
generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link $preinit" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target rawbmp_tests rawbmp_unload_loop

tests="$BUILD_DIR/tests"
(cd "$tests" && "${run[@]}" ./rawbmp_tests --gtest_filter="$FILTER" --gtest_brief=1)
"${run[@]}" "$tests/rawbmp_unload_loop" "$BUILD_DIR/librawbmp.so" \
  "$tests/librawbmp_pool_test.so" "$UNLOAD_ROUNDS"
echo "run-thread-sanitized-tests: no reports"

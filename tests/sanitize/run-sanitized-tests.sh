#!/usr/bin/env bash
# Builds the library, the tools and the whole test suite with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, in build/asan, and runs
# the suite there, on the default path and on the plain stages. Any sanitizer report ends the offending process with an
# error, so a single finding fails the run.
#
#   tests/sanitize/run-sanitized-tests.sh [ctest arguments...]
#
# BUILD_DIR overrides the build folder, JOBS the parallelism.
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CC=${SANITIZE_CC:-clang}
CXX=${SANITIZE_CXX:-clang++}

# The runtime is linked as a shared library, so that librawbmp.so (linked
# with -z defs) can resolve the sanitizer entry points; the binaries find it
# through their run path.
runtime=$("$CXX" -print-file-name=libclang_rt.asan-$(uname -m).so)
runtime_dir=$(dirname "$runtime")
if [ ! -e "$runtime" ]; then
  echo "run-sanitized-tests: $CXX has no shared ASan runtime ($runtime)" >&2
  exit 2
fi

# -fno-sanitize-recover=all: every finding aborts the process. "undefined"
# covers signed overflow, shifts out of range, division by zero, bad
# pointer arithmetic and out-of-bounds indexing of arrays of known size.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
link="-shared-libsan -Wl,-rpath,$runtime_dir"

# Ninja where it is installed and CMAKE_GENERATOR (which CMake reads) names
# no other; CMake's Makefiles otherwise.
generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
# Once more on the plain stages alone, as make test does.
RAWBMP_PLAIN=1 ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"

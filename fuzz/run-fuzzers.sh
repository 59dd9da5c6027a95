#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer, ASan + UBSan) in build/fuzz and
# runs each for a bounded time, starting from its seed corpus in
# fuzz/corpus/<target>/. Exits non-zero when any target finds a crash, a
# sanitizer report, a leak, a hang or a broken check; the input that did it
# is kept in build/fuzz/findings/<target>/.
#
#   fuzz/run-fuzzers.sh [target...]
#
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_JOBS     targets run side by side (default: the number of cores, at most 2)
#   FUZZ_FORK     worker processes per target (default 1: the fuzzer itself;
#                 more runs it with -fork, the workers sharing one corpus)
#   BUILD_DIR     build folder (default build/fuzz)
#   JOBS          parallel build jobs (default: the number of cores)
#
# Each target's options (-max_len …) are in fuzz/<name>.options. Its
# dictionary is fuzz/<name>.dict, with fuzz/registry_file.dict added for the
# targets that read a settings file. For each target the runner prints the
# executions, the seconds and the executions per second (per worker with
# FUZZ_FORK).
#
# New inputs the fuzzer finds go to a scratch copy of the corpus, never into
# the repository. The generated seeds (fuzz/corpus/*/seed-*) are written by
# fuzz/make-seeds.py. To refresh a seed corpus by hand:
#   build/fuzz/fuzz/<target> -merge=1 fuzz/corpus/<name> <scratch corpus>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

BUILD_DIR=${BUILD_DIR:-build/fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
cores=$(nproc 2>/dev/null || echo 2)
FUZZ_JOBS=${FUZZ_JOBS:-$(( cores < 2 ? cores : 2 ))}
FUZZ_FORK=${FUZZ_FORK:-1}
CXX=${FUZZ_CXX:-clang++}
CC=${FUZZ_CC:-clang}

# Ninja where it is installed and CMAKE_GENERATOR (which CMake reads) names
# no other; CMake's Makefiles otherwise.
generator=()
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
mkdir -p "$BUILD_DIR"
if ! { cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
         -DRAWBMP_BUILD_FUZZ=ON -DRAWBMP_BUILD_TESTS=OFF -DRAWBMP_BUILD_TOOLS=OFF &&
       cmake --build "$BUILD_DIR" --target fuzzers -j "${JOBS:-$cores}"; } >"$BUILD_DIR/build.log" 2>&1; then
  cat "$BUILD_DIR/build.log"
  echo "run-fuzzers: the fuzz build failed" >&2
  exit 2
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$BUILD_DIR"/fuzz/*_fuzzer; do targets+=("$(basename "$f")"); done
fi

# Each target works in its own folder, so runs of different targets (a
# long campaign with FUZZ_FORK set for each) may share the build folder.
work="$BUILD_DIR/fuzz-run"
mkdir -p "$work"

run_one() {
  local target=$1
  local name=${target%_fuzzer}
  local corpus="$work/$name/corpus" findings="$BUILD_DIR/findings/$name"
  rm -rf "${work:?}/$name"
  mkdir -p "$corpus" "$findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
  local args=(-max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2560
              -artifact_prefix="$root/$findings/" -print_final_stats=1)
  local dicts=()
  [ -f "fuzz/$name.dict" ] && dicts+=("fuzz/$name.dict")
  case $name in process_raw_data | fast_path) dicts+=(fuzz/registry_file.dict) ;; esac
  if [ ${#dicts[@]} -gt 0 ]; then
    cat "${dicts[@]}" >"$work/$name/dict"
    args+=(-dict="$root/$work/$name/dict")
  fi
  [ -f "fuzz/$name.options" ] && read -r -a extra < "fuzz/$name.options" && args+=("${extra[@]}")
  [ "$FUZZ_FORK" -gt 1 ] && args+=(-fork="$FUZZ_FORK")
  # The fuzzer works in its own folder, so the settings files and anything
  # else it leaves behind stay out of the source tree.
  local rc=0
  (cd "$work/$name" && TMPDIR="$root/$work/$name" ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
     UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
     "$root/$BUILD_DIR/fuzz/$target" "${args[@]}" corpus) >"$work/$name/log" 2>&1 || rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL $target (exit $rc): see $work/$name/log and $findings/"
    tail -n 40 "$work/$name/log"
    return 1
  fi
  # One process prints its totals at the end; with -fork the last status
  # line counts the executions of all workers.
  local runs
  if [ "$FUZZ_FORK" -gt 1 ]; then
    runs=$(grep -o '^#[0-9]*: cov' "$work/$name/log" | tail -n 1 | tr -dc '0-9')
  else
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name/log" | awk '{print $2}')
  fi
  runs=${runs:-0}
  if [ "$FUZZ_FORK" -gt 1 ]; then
    echo "ok   $target: $runs runs in ${FUZZ_SECONDS}s on $FUZZ_FORK workers ($(( runs / FUZZ_SECONDS / FUZZ_FORK ))/s per worker)"
  else
    echo "ok   $target: $runs runs in ${FUZZ_SECONDS}s ($(( runs / FUZZ_SECONDS ))/s)"
  fi
}

status=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || status=1; done
  run_one "$target" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
wait || status=1
exit $status

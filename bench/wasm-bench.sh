#!/usr/bin/env bash
# ms per 2 MP frame of the WebAssembly module (Node.js and headless Chromium)
# against the native library on one thread: builds the benchmark and the
# module, then runs bench/wasm_bench.mjs (docs/web.md has the figures).
#   bench/wasm-bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
make --no-print-directory BUILD="$build" JOBS="$jobs" SETUP=no wasm
cmake -S . -B "$build" -DRAWBMP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target rawbmp_bench
node bench/wasm_bench.mjs "$build"

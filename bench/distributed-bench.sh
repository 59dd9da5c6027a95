#!/usr/bin/env bash
# Frames per second of rawbmp.distributed on 1, 2, 4 and 8 local workers, on
# 2 MP frames, and the loopback cost of moving a frame in and its bitmap out.
# Needs the build (librawbmp.so) and python3-numpy, python3-dask and
# python3-distributed (scripts/setup.sh bench). Options go to the script:
#   bench/distributed-bench.sh [BUILD_DIR] [--frames N] [--format bmp|png|raw]
#                              [--workers 1,2,4,8] [--repeat 3]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
[ -f "$build/librawbmp.so" ] || { echo "distributed-bench: no $build/librawbmp.so: build first (make build)" >&2; exit 2; }
RAWBMP_LIBRARY="$PWD/$build/librawbmp.so" exec /usr/bin/python3 -B bench/distributed_bench.py "$@"

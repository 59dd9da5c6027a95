#!/usr/bin/env python3
"""Time per frame of the Python binding: process() against process_raw_data()
on the same frame, in one run, and the ratio of the two.

    bench/python-bench.py [BUILD]       (default: build)

process_raw_data is timed as a caller uses it: the mosaic copied into the
frame buffer, then the call (the bitmap stays bottom-up B, G, R).
process() is timed as it is called: a new array each time, with out= into
one array, and on a stack of frames. Each figure is the median of ROUNDS
(default 200) calls after a few to warm up. The frame is the 1200x700 crop
of tests/data/frames. RAWBMP_THREADS (default 1) sets the frames' threads
for both; the CPU is printed from /proc/cpuinfo with the figures.
"""

import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
os.environ.setdefault("RAWBMP_THREADS", "1")
os.environ["RAWBMP_LIBRARY"] = str(BUILD / "librawbmp.so")
os.environ["RAWBMP_REGISTRY"] = os.devnull
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import rawbmp  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "200"))
FRAME = ROOT / "tests" / "data" / "frames" / "canon550d_colorchart_crop_1200x700.raw"
WIDTH, HEIGHT = 1200, 700


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def median_ms(call, rounds=ROUNDS):
    for _ in range(5):
        call()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


def main():
    mosaic = np.fromfile(FRAME, np.uint8).reshape(HEIGHT, WIDTH)
    buffer = np.empty(3 * mosaic.size, np.uint8)
    plane = buffer[:mosaic.size].reshape(HEIGHT, WIDTH)
    out = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    stack = np.stack([mosaic] * 4)
    stack_out = np.empty(stack.shape + (3,), np.uint8)

    def raw():
        np.copyto(plane, mosaic)
        rawbmp.process_raw_data(buffer, WIDTH, HEIGHT)

    helper = rawbmp._library.helper()
    print(f"CPU: {cpu_name()}; RAWBMP_THREADS={os.environ['RAWBMP_THREADS']}; "
          f"{WIDTH}x{HEIGHT}; helper: {helper.path if helper else 'none (NumPy rows)'}")
    figures = [
        ("process_raw_data (copy in + call)", median_ms(raw)),
        ("process(m)", median_ms(lambda: rawbmp.process(mosaic))),
        ("process(m, out=)", median_ms(lambda: rawbmp.process(mosaic, out=out))),
        ("process(m, order='bgr', out=)", median_ms(lambda: rawbmp.process(mosaic, order="bgr", out=out))),
        ("process(stack of 4, out=) / 4",
         median_ms(lambda: rawbmp.process(stack, out=stack_out), max(ROUNDS // 4, 10)) / 4),
    ]
    base = figures[0][1]
    for name, ms in figures:
        print(f"  {name:40s} {ms:7.3f} ms  {ms / base:5.3f}x")


if __name__ == "__main__":
    main()

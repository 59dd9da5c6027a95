"""Frames per second of rawbmp.distributed on 1, 2, 4 and 8 local worker
processes, on 2 MP frames (1920x1080), and what moving a frame in and its
bitmap out costs over the loopback network.

    RAWBMP_LIBRARY=build/librawbmp.so python3 bench/distributed_bench.py \
        [--frames N] [--format bmp|png|raw] [--workers 1,2,4,8] [--repeat 3]

Each count of workers gets a cluster of its own, a warm-up batch, then
--repeat timed batches of --frames frames (every frame its own file, every
batch into an empty folder); the median is reported, with the speed-up over
one worker. The library alone
(one thread, one frame after another, in this process) is the reference.
Inputs and outputs are in a temporary folder (TMPDIR).
"""

import argparse
import warnings
import os
import platform
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))
os.environ.setdefault("RAWBMP_LIBRARY", str(REPO / "build" / "librawbmp.so"))
os.environ["RAWBMP_REGISTRY"] = os.devnull
os.environ["RAWBMP_THREADS"] = "1"

import numpy as np  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import rawbmp  # noqa: E402
import rawbmp.distributed as rd  # noqa: E402

WIDTH, HEIGHT = 1920, 1080


def cpu_name():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def make_frames(folder, count):
    # A smooth picture with noise, so that PNG has something to compress.
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    base = ((x * 255 // WIDTH + y * 255 // HEIGHT) // 2).astype(np.int16)
    paths = []
    for i in range(count):
        frame = np.clip(base + rng.integers(-12, 13, base.shape), 0, 255).astype(np.uint8)
        path = folder / f"frame{i:04d}_{WIDTH}x{HEIGHT}.raw"
        frame.tofile(path)
        paths.append(path)
    return paths


def library_alone(path, repeat):
    mosaic = np.fromfile(path, np.uint8)
    buffer = np.empty(3 * mosaic.size, np.uint8)
    times = []
    for _ in range(repeat):
        buffer[:mosaic.size] = mosaic
        start = time.perf_counter()
        rawbmp.process_raw_data(buffer, WIDTH, HEIGHT)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def batch_rate(client, inputs, outdir, fmt, repeat):
    """Frames per second of batches into an empty folder each (new files,
    as in a real run: replacing old ones would time their removal too)."""
    rates = []
    for run in range(repeat + 1):
        folder = outdir / f"run{run}"
        folder.mkdir()
        batch = inputs if run else inputs[:max(4, len(inputs) // 4)]  # the first warms up
        start = time.perf_counter()
        report = rd.convert(batch, folder, client=client, format=fmt)
        seconds = time.perf_counter() - start
        assert report.status == 0 and report.converted == len(batch), report
        if run:
            rates.append(len(batch) / seconds)
        shutil.rmtree(folder)
    return statistics.median(rates)


def _nothing(data):
    return b""


def _bitmap(size):
    return bytes(size)


def loopback_costs(client, repeat):
    """Seconds per frame, the least of repeat tries each: a task that moves
    nothing; what a 2 MP frame sent to the worker adds; what a 6 MB bitmap
    returned from it adds."""
    def least(function, argument):
        times = []
        for _ in range(repeat):
            start = time.perf_counter()
            client.submit(function, argument, pure=False).result()
            times.append(time.perf_counter() - start)
        return min(times)

    # Shipping the frame in the task itself is what is measured here.
    warnings.filterwarnings("ignore", message=".*Large object.*")
    warnings.filterwarnings("ignore", message=".*Sending large graph.*")
    base = least(_nothing, b"x")
    inbound = max(0.0, least(_nothing, bytes(WIDTH * HEIGHT)) - base)
    outbound = max(0.0, least(_bitmap, 3 * WIDTH * HEIGHT) - base)
    return base, inbound, outbound


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=96)
    parser.add_argument("--format", default="bmp", choices=("bmp", "png", "raw"))
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    print(f"CPU: {cpu_name()}, {os.cpu_count()} CPUs, {len(os.sched_getaffinity(0))} usable")
    print(f"frames: {args.frames} of {WIDTH}x{HEIGHT} ({WIDTH * HEIGHT / 1e6:.2f} MP), "
          f"output {args.format}, median of {args.repeat}")
    with tempfile.TemporaryDirectory(prefix="rawbmp-distributed-bench-") as folder:
        folder = Path(folder)
        inputs = make_frames(folder, args.frames)
        alone = library_alone(inputs[0], 9)
        print(f"library alone, one thread: {alone * 1e3:.1f} ms a frame "
              f"({1 / alone:.1f} frames/s)")
        outdir = folder / "out"
        outdir.mkdir()
        rates = {}
        for count in counts:
            cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                   dashboard_address=":0", silence_logs=50,
                                   env={"RAWBMP_THREADS": "1"})
            with Client(cluster) as client:
                client.wait_for_workers(count)
                rates[count] = batch_rate(client, inputs, outdir, args.format, args.repeat)
                if count == counts[0]:
                    base, inbound, outbound = loopback_costs(client, 25)
            cluster.close()
            print(f"{count} worker{'s' if count > 1 else ' '}: {rates[count]:7.1f} frames/s  "
                  f"{rates[count] / rates[counts[0]]:5.2f}x")
        print(f"loopback, per frame: a task {base * 1e3:.2f} ms; "
              f"a {WIDTH * HEIGHT / 1e6:.1f} MB frame in {inbound * 1e3:.2f} ms "
              f"({WIDTH * HEIGHT / max(inbound, 1e-9) / 1e9:.2f} GB/s); "
              f"its {3 * WIDTH * HEIGHT / 1e6:.1f} MB bitmap out {outbound * 1e3:.2f} ms "
              f"({3 * WIDTH * HEIGHT / max(outbound, 1e-9) / 1e9:.2f} GB/s)")


if __name__ == "__main__":
    main()

"""rawbmp.distributed on a local Dask cluster of three worker processes: the
same files as `rawbmp convert -d` byte for byte, nothing lost or half-written
when a worker is killed, refusals and errors reported as the command reports
them, --resume, and process_array against process."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import rawbmp
from support import CLI, FRAMES_DIR, PYTHON_DIR, require, run_python, write_reg

import dask.array as da  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import rawbmp.distributed as rd  # noqa: E402

WORDS = {"indoor": "0", "rgb": "0x1200000"}


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           dashboard_address=":0", silence_logs=50,
                           env={"RAWBMP_THREADS": "1"})
    with Client(cluster) as c:
        c.wait_for_workers(3)
        yield c
    cluster.close()


def _pgm(path, samples, maxval):
    height, width = samples.shape
    header = f"P5\n# test frame\n{width} {height}\n{maxval}\n".encode()
    data = samples.astype(">u2").tobytes() if maxval > 255 else samples.astype(np.uint8).tobytes()
    path.write_bytes(header + data)


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """40 frames: the real frames, a file of five frames, 8- and 16-bit PGMs
    and raw frames of many sizes (from 2x2), and a settings file whose RGB
    key holds a value that the library keeps for later Indoor frames."""
    folder = tmp_path_factory.mktemp("inputs")
    rng = np.random.default_rng(24)
    inputs = []
    for path in sorted(FRAMES_DIR.glob("*.raw")):
        inputs.append(path)
    stack = rng.integers(0, 256, (5, 64, 96), dtype=np.uint8)
    (folder / "burst_96x64.raw").write_bytes(stack.tobytes())
    inputs.append(folder / "burst_96x64.raw")
    for i, (w, h, maxval) in enumerate([(130, 90, 255), (64, 64, 255), (200, 150, 255),
                                         (90, 60, 1023), (70, 46, 65535)]):
        path = folder / f"gray{i}.pgm"
        _pgm(path, rng.integers(0, maxval + 1, (h, w)), maxval)
        inputs.append(path)
    sizes = [(2, 2), (4, 2), (2, 4), (6, 6)] + [
        (2 * int(rng.integers(1, 128)), 2 * int(rng.integers(1, 100))) for _ in range(19)]
    for i, (w, h) in enumerate(sizes):
        path = folder / f"random{i:02d}_{w}x{h}.raw"
        path.write_bytes(rng.integers(0, 256, w * h, dtype=np.uint8).tobytes())
        inputs.append(path)
    settings = write_reg(folder / "settings.reg",
                         rgb=[("Threshold", 2), ("Brightness", 60), ("A11", 900)],
                         indoor=[("Contrast", 70), ("Gamma", bytes(range(256)))])
    assert sum(5 if "burst" in p.name else 1 for p in inputs) == 40
    return inputs, settings


def _command(inputs, outdir, *options):
    """Runs `rawbmp convert -d outdir`: (status, messages without "rawbmp: ")."""
    require(CLI, "the rawbmp command")
    result = subprocess.run([str(CLI), "convert", *map(str, inputs), "-d", str(outdir), "-q",
                             *map(str, options)], capture_output=True, text=True)
    messages = [line[len("rawbmp: "):] for line in result.stderr.splitlines()
                if line.startswith("rawbmp: ")]
    return result.returncode, messages


def _files(folder):
    return {path.name: path.read_bytes() if path.is_file() else "folder"
            for path in sorted(Path(folder).iterdir())}


@pytest.mark.parametrize("fmt", ["bmp", "png", "raw"])
def test_a_batch_equals_the_command_byte_for_byte(client, batch, tmp_path, fmt):
    inputs, settings = batch
    # RGB first: on a worker that has run RGB frames, Indoor frames must not
    # see what the RGB key left in the library.
    for profile in ("rgb", "indoor"):
        want, got = tmp_path / f"{profile}-command", tmp_path / f"{profile}-distributed"
        want.mkdir()
        got.mkdir()
        status, _ = _command(inputs, want, "--format", fmt, "--param", WORDS[profile],
                             "--registry", settings)
        assert status == 0
        report = rd.convert(inputs, got, client=client, format=fmt, profile=profile,
                            registry=settings)
        assert (report.status, report.converted, report.messages) == (0, 40, [])
        assert all(item.status == "converted" for item in report.inputs)
        expected = _files(want)
        assert len(expected) == 40
        assert _files(got) == expected, profile


@pytest.mark.parametrize("level", [0, 2, 4, 9])
def test_png_levels_equal_the_command(client, batch, tmp_path, level):
    inputs = batch[0][:3] + batch[0][7:9]  # real frames, the file of five, a PGM
    want, got = tmp_path / "command", tmp_path / "distributed"
    want.mkdir()
    got.mkdir()
    assert _command(inputs, want, "--format", "png", "--png-level", level)[0] == 0
    report = rd.convert(inputs, got, client=client, format="png", png_level=level)
    assert report.status == 0
    assert _files(got) == _files(want)


@pytest.mark.parametrize("profile", ["rgb", "indoor"])
def test_values_by_name_equal_the_commands_set(client, batch, tmp_path, profile):
    inputs, settings = batch
    inputs = inputs[7:12]
    values = {"Brightness": 70, "Saturation": 30} if profile == "rgb" else {"Contrast": 20}
    want, got = tmp_path / "command", tmp_path / "distributed"
    want.mkdir()
    got.mkdir()
    assignments = [f"--set={name}={value}" for name, value in values.items()]
    assert _command(inputs, want, "--param", WORDS[profile], "--registry", settings,
                    *assignments)[0] == 0
    report = rd.convert(inputs, got, client=client, profile=profile, registry=settings,
                        settings=values)
    assert report.status == 0
    assert _files(got) == _files(want)
    plain = tmp_path / "plain"
    plain.mkdir()
    rd.convert(inputs, plain, client=client, profile=profile, registry=settings)
    assert _files(plain) != _files(want)  # the values do change the frames


def test_a_killed_worker_loses_nothing(client, batch, tmp_path):
    inputs, settings = batch
    want, got = tmp_path / "command", tmp_path / "distributed"
    want.mkdir()
    got.mkdir()
    assert _command(inputs, want, "--format", "png", "--registry", settings)[0] == 0
    killed = []

    def kill_a_busy_worker(done, total):
        if killed or done < 4:
            return
        busy = [address for address, keys in client.processing().items() if keys]
        busy = busy or list(client.scheduler_info()["workers"])
        pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
        os.kill(pid, signal.SIGKILL)
        killed.append(pid)

    report = rd.convert(inputs, got, client=client, format="png", registry=settings,
                        progress=kill_a_busy_worker)
    assert killed
    assert (report.status, report.converted) == (0, 40)
    assert _files(got) == _files(want)  # every output whole, no temporary file left
    client.wait_for_workers(3)


def _damaged_inputs(folder, rng):
    good = folder / "good_64x48.raw"
    good.write_bytes(rng.integers(0, 256, 64 * 48, dtype=np.uint8).tobytes())
    odd = folder / "odd_63x48.raw"
    odd.write_bytes(rng.integers(0, 256, 63 * 48, dtype=np.uint8).tobytes())
    short = folder / "short_32x16.raw"
    short.write_bytes(bytes(3 * 32 * 16 + 100))  # three whole frames, then part of one
    damaged = folder / "damaged.pgm"
    damaged.write_bytes(b"P5\n40 x\n255\n")
    truncated = folder / "truncated.pgm"
    truncated.write_bytes(b"P5\n40 30\n255\n" + bytes(500))
    color = folder / "color.ppm"
    color.write_bytes(b"P6\n2 2\n255\n" + bytes(12))
    nosize = folder / "nosize.raw"
    nosize.write_bytes(bytes(64))
    blocked = folder / "blocked_16x16.raw"  # its output's name is a folder's
    blocked.write_bytes(bytes(256))
    return {"good": [good], "refused": [good, odd, short], "errors": [
        good, odd, short, damaged, truncated, color, nosize, blocked,
        folder / "missing_8x8.raw"]}


@pytest.mark.parametrize("case", ["good", "refused", "errors"])
def test_refusals_and_errors_are_reported_as_the_command_reports_them(client, tmp_path, case):
    inputs = _damaged_inputs(tmp_path, np.random.default_rng(7))[case]
    want, got = tmp_path / "command", tmp_path / "distributed"
    for folder in (want, got):
        (folder / "blocked_16x16.bmp").mkdir(parents=True)
    status, messages = _command(inputs, want)
    report = rd.convert(inputs, got, client=client)
    assert report.status == status
    assert sorted(m.replace(str(got), "OUT") for m in report.messages) == sorted(
        m.replace(str(want), "OUT") for m in messages)
    assert _files(got) == _files(want)  # the other frames complete
    by_name = {Path(item.input).name: item for item in report.inputs}
    assert by_name["good_64x48.raw"].status == "converted"
    if case != "good":
        assert by_name["odd_63x48.raw"].status == "refused"
        assert "odd size" in by_name["odd_63x48.raw"].reason
        assert (by_name["short_32x16.raw"].status, by_name["short_32x16.raw"].converted) == (
            "failed", 3)
    if case == "errors":
        assert by_name["blocked_16x16.raw"].reason.endswith("blocked_16x16.bmp': is a directory")


@pytest.mark.parametrize("fmt", ["bmp", "png", "raw"])
def test_resume_skips_complete_outputs_only(client, batch, tmp_path, fmt):
    inputs = batch[0][7:]  # the small ones
    out = tmp_path / "out"
    out.mkdir()
    first = rd.convert(inputs, out, client=client, format=fmt)
    assert first.status == 0
    files = sorted(out.iterdir())
    expected = _files(out)
    truncated, removed, emptied = files[0], files[1], files[2]
    truncated.write_bytes(truncated.read_bytes()[:-1])
    removed.unlink()
    emptied.write_bytes(b"")
    kept = {path: path.stat().st_mtime_ns for path in files[3:]}
    time.sleep(0.01)
    report = rd.convert(inputs, out, client=client, format=fmt, resume=True)
    assert (report.status, report.converted, report.skipped) == (0, 3, len(files) - 3)
    assert _files(out) == expected
    assert {path: path.stat().st_mtime_ns for path in kept} == kept
    assert rd.convert(inputs, out, client=client, format=fmt).converted == len(files)


def test_process_array_equals_process_frame_by_frame(client, tmp_path):
    rng = np.random.default_rng(5)
    mosaics = rng.integers(0, 256, (6, 48, 64), dtype=np.uint8)
    np.save(tmp_path / "mosaics.npy", mosaics)
    settings = write_reg(tmp_path / "settings.reg", rgb=[("Threshold", 3)],
                         indoor=[("Saturation", 120)])
    # process() in fresh processes: what persists in this one stays out.
    expected = {}
    for profile in ("indoor", "rgb"):
        for order in ("rgb", "bgr"):
            out = tmp_path / f"{profile}-{order}.npy"
            run_python(f"""
                import sys
                sys.path.insert(0, {str(PYTHON_DIR)!r})
                import numpy as np, rawbmp
                m = np.load({str(tmp_path / "mosaics.npy")!r})
                np.save({str(out)!r}, np.stack([rawbmp.process(f, {profile!r},
                        registry={str(settings)!r}, settings={{"Brightness": 65}},
                        order={order!r}) for f in m]))
            """)
            expected[profile, order] = np.load(out)
    stack = da.from_array(mosaics, chunks=(2, 48, 32))
    for (profile, order), want in expected.items():
        images = rd.process_array(stack, profile, registry=settings,
                                  settings={"Brightness": 65}, order=order)
        assert images.shape == (6, 48, 64, 3) and images.dtype == np.uint8
        assert images.chunks[0] == (2, 2, 2)
        np.testing.assert_array_equal(client.compute(images).result(), want)


def test_process_array_refuses_an_odd_frame_before_running():
    with pytest.raises(rawbmp.FrameRefused, match="odd size"):
        rd.process_array(da.zeros((2, 5, 8), dtype=np.uint8, chunks=1))
    with pytest.raises(TypeError):
        rd.process_array(np.zeros((2, 4, 8), dtype=np.uint8))


@pytest.mark.parametrize("args, status, says", [
    (["--format", "raw"], 0, None),
    (["--resume", "--format", "raw"], 0, None),
    (["--profile", "sepia"], 2, "invalid choice"),
    (["-W", "64"], 2, "give both -W and -H"),
    (["-W", "64", "-H", "4000"], 2, "and -W/-H give 64x4000: leave out -W/-H"),
    (["--registry", "/nonexistent.reg"], 2, "cannot read settings file"),
    (["--png-level", "3"], 2, "--png-level is for PNG outputs"),
    (["--set", "Brightness=60", "--set", "Sparkle=3"], 2, "Sparkle"),
    (["--set", "Brightness=0x3c"], 2, "--set takes NAME=VALUE with a decimal value"),
    (["--format", "png", "--png-level", "10"], 2, "invalid choice"),
])
def test_command_line(client, batch, tmp_path, args, status, says):
    inputs = batch[0][-3:]
    out = tmp_path / "out"
    out.mkdir()
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    result = subprocess.run(
        [sys.executable, "-B", "-m", "rawbmp.distributed", *map(str, inputs), "-d", str(out),
         "--scheduler", client.scheduler.address, *args],
        capture_output=True, text=True, env=env)
    assert result.returncode == status, result.stderr
    if says is None:
        assert sorted(p.name for p in out.iterdir()) == sorted(
            Path(p).stem + ".raw" for p in inputs)
    else:
        assert says in result.stderr
        assert list(out.iterdir()) == []


def test_size_and_stride_from_the_options(client, tmp_path):
    # Three frames of 40x30 in rows of 48 bytes, in a file whose name has no size.
    rng = np.random.default_rng(3)
    padded = tmp_path / "padded.bin"
    padded.write_bytes(rng.integers(0, 256, 3 * 30 * 48, dtype=np.uint8).tobytes())
    want, got = tmp_path / "command", tmp_path / "distributed"
    want.mkdir()
    got.mkdir()
    assert _command([padded], want, "-W", 40, "-H", 30, "--stride", 48)[0] == 0
    report = rd.convert([padded], got, client=client, width=40, height=30, stride=48)
    assert report.inputs[0].outputs == [f"{got}/padded_{i:06d}.bmp" for i in range(3)]
    assert _files(got) == _files(want) and len(_files(got)) == 3

"""What the tests of the Python binding share: where things are, the real
frames, the rawbmp command's output to compare with, and fresh Python
processes for what must start from a newly loaded library."""

import functools
import os
import re
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
PYTHON_DIR = REPO / "python"
FRAMES_DIR = REPO / "tests" / "data" / "frames"
EXPORT_REG = REPO / "tests" / "data" / "settings_export.reg"
# The project's version, written once.
VERSION = (REPO / "VERSION").read_text().splitlines()[0].strip()

# The library under test (conftest.py sets RAWBMP_LIBRARY when it is not set),
# and the build that holds it: the rawbmp command and the test stand-in for
# the outside library.
LIBRARY = Path(os.environ["RAWBMP_LIBRARY"]).resolve()
BUILD = Path(os.environ.get("RAWBMP_BUILD_DIR") or LIBRARY.parent).resolve()
CLI = Path(os.environ.get("RAWBMP_CLI") or BUILD / "rawbmp")
OUTSIDE_STAND_IN = BUILD / "tests" / "outside" / "libBMPProc.so"

INDOOR = 0
RGB = 0x1200000
WORDS = {"indoor": INDOOR, "rgb": RGB}


class Frame:
    def __init__(self, path):
        match = re.search(r"_(\d+)x(\d+)\.raw$", path.name)
        self.path = path
        self.name = path.stem
        self.width = int(match.group(1))
        self.height = int(match.group(2))
        data = path.read_bytes()
        assert len(data) == self.width * self.height, path
        self.bytes = data

    def mosaic(self):
        """A fresh (H, W) uint8 array of the frame's samples."""
        return np.frombuffer(self.bytes, dtype=np.uint8).reshape(self.height, self.width).copy()

    def __repr__(self):
        return self.name


# Three real frames of three cameras (tests/data/frames holds more).
FRAME_NAMES = (
    "canon550d_colorchart_crop_640x480.raw",
    "d750_rose_766x510.raw",
    "n900_dog_small_512x302.raw",
)
for _name in FRAME_NAMES:
    assert (FRAMES_DIR / _name).exists(), f"{_name} not found in {FRAMES_DIR}"
FRAMES = [Frame(FRAMES_DIR / name) for name in FRAME_NAMES]


def require(path, what):
    assert Path(path).exists(), f"{what} not found at {path}: build first (make build)"


@functools.lru_cache(maxsize=None)
def cli_bitmap(frame_path, word, registry=None):
    """The bytes `rawbmp convert --format raw` writes for a frame: B, G, R,
    bottom row first, in a process of its own."""
    require(CLI, "the rawbmp command")
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "out.raw")
        command = [str(CLI), "convert", str(frame_path), "-o", out, "--format", "raw",
                   "--param", hex(word)]
        if registry is not None:
            command += ["--registry", str(registry)]
        subprocess.run(command, check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def image_from_bitmap(bitmap, width, height, order="rgb"):
    """The library's bitmap as an (H, W, 3) array, top row first."""
    image = np.frombuffer(bitmap, dtype=np.uint8).reshape(height, width, 3)[::-1]
    return image[:, :, ::-1] if order == "rgb" else image


def expected_image(frame, profile, registry=None, order="rgb"):
    bitmap = cli_bitmap(frame.path, WORDS[profile], None if registry is None else str(registry))
    return image_from_bitmap(bitmap, frame.width, frame.height, order)


def run_python(script, env=None, cwd=None):
    """Runs script in a fresh Python process (this interpreter, no bytecode
    files) and returns its standard output; a failure fails the test."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    for name, value in list(full_env.items()):
        if value is None:
            del full_env[name]
    result = subprocess.run([sys.executable, "-B", "-c", textwrap.dedent(script)],
                            env=full_env, cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


def write_reg(path, rgb=(), indoor=()):
    """A settings file with the given (name, value) lines in each profile's key."""
    base = r"HKEY_LOCAL_MACHINE\SOFTWARE\Morrowane\Peltorin\Orbisette\ImageProc\RGB"
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in ((base, rgb), (base + r"\Indoor", indoor)):
        lines.append(f"[{key}]")
        for name, value in values:
            if isinstance(value, bytes):
                lines.append(f'"{name}"=hex:' + ",".join(f"{b:02x}" for b in value))
            else:
                lines.append(f'"{name}"=dword:{value & 0xFFFFFFFF:08x}')
        lines.append("")
    Path(path).write_text("\r\n".join(lines), encoding="ascii")
    return Path(path)

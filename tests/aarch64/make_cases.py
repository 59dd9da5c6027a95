#!/usr/bin/env python3
"""Writes the cases that the aarch64 command and the x86 command must agree
on byte for byte: random frames (raw bytes named _WIDTHxHEIGHT.raw) and
random settings files in both profiles, and a list of the runs, one a line:
    NAME PARAM REGISTRY INPUT...
(REGISTRY "-" for none: the built-in settings). The real frames of
tests/data/frames come first, with the built-in settings and with a settings
file, in both profiles. The same seed gives the same cases.
    make_cases.py DATA_DIR OUT_DIR [SEED]
"""
import os
import random
import sys

PROFILE_KEYS = {
    "RGB": r"HKEY_LOCAL_MACHINE\SOFTWARE\Morrowane\Peltorin\Orbisette\ImageProc\RGB",
    "Indoor": r"HKEY_LOCAL_MACHINE\SOFTWARE\Morrowane\Peltorin\Orbisette\ImageProc\RGB\Indoor",
}
PARAMS = {"Indoor": "0", "RGB": "0x1200000"}
# Values and the ranges they are drawn from: mostly the documented ones,
# now and then anything a 32-bit value can hold.
INT_VALUES = {
    "Brightness": (-300, 300), "Contrast": (-100, 400), "Saturation": (0, 300),
    "Hue": (-200, 200), "Sharpness": (-100, 255), "Threshold": (-50, 100),
    "Awb": (0, 1), "AwbRangeTop": (0, 255), "AwbRangeBottom": (0, 255),
}
MATRIX = ["A%d%d" % (i, j) for i in range(3) for j in range(3)]


def dword(value):
    return "dword:%08x" % (value & 0xFFFFFFFF)


def hex_bytes(data):
    return "hex:" + ",".join("%02x" % b for b in data)


def settings_file(rng, path):
    lines = ["Windows Registry Editor Version 5.00", ""]
    for profile in ("RGB", "Indoor"):
        lines.append("[%s]" % PROFILE_KEYS[profile])
        for name, (low, high) in INT_VALUES.items():
            if rng.random() < 0.6:
                if rng.random() < 0.1:
                    value = rng.randint(-2**31, 2**31 - 1)
                else:
                    value = rng.randint(low, high)
                lines.append('"%s"=%s' % (name, dword(value)))
        for name in MATRIX:
            if rng.random() < 0.4:
                diagonal = name[1] == name[2]
                value = rng.randint(600, 1600) if diagonal else rng.randint(-400, 400)
                if rng.random() < 0.05:
                    value = rng.randint(-40000, 40000)
                lines.append('"%s"=%s' % (name, dword(value)))
        if rng.random() < 0.5:
            table = sorted(rng.randrange(256) for _ in range(256))
            lines.append('"Gamma"=%s' % hex_bytes(table))
        if rng.random() < 0.2:
            # A value of the wrong size, which the reader skips.
            lines.append('"Brightness"=%s' % hex_bytes(rng.randbytes(rng.choice([3, 8]))))
        lines.append("")
    with open(path, "w", newline="\r\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_cases.py DATA_DIR OUT_DIR [SEED]")
    data, out = sys.argv[1], sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) == 4 else 16)
    os.makedirs(out, exist_ok=True)
    runs = []
    frames_dir = os.path.join(data, "frames")
    frames = sorted(f for f in os.listdir(frames_dir) if f.endswith(".raw"))
    if not frames:
        sys.exit("make_cases.py: no frames in " + frames_dir)
    tuned = os.path.join(out, "tuned.reg")
    settings_file(random.Random(1), tuned)
    for frame in frames:
        path = os.path.join(frames_dir, frame)
        stem = frame[:-len(".raw")]
        for profile in ("Indoor", "RGB"):
            runs.append((stem + "_" + profile.lower(), PARAMS[profile], "-", [path]))
            runs.append((stem + "_" + profile.lower() + "_tuned", PARAMS[profile], tuned, [path]))
    # Random frames, some of them several to a run (settings that persist
    # from frame to frame), each run with a settings file of its own.
    # (5, 4) is refused (an odd width): both must exit with 1 and write nothing.
    sizes = [(2, 2), (4, 2), (2, 4), (6, 6), (5, 4), (32, 32), (34, 36), (66, 40), (130, 66),
             (1000, 2), (2, 300), (318, 202), (514, 98)]
    for i in range(24):
        registry = os.path.join(out, "settings_%02d.reg" % i)
        settings_file(rng, registry)
        inputs = []
        for j in range(1 + (i % 3 == 0) * 2):
            w, h = sizes[(i + j) % len(sizes)] if i < len(sizes) else (
                2 * rng.randint(1, 200), 2 * rng.randint(1, 120))
            path = os.path.join(out, "random_%02d_%d_%dx%d.raw" % (i, j, w, h))
            with open(path, "wb") as f:
                f.write(rng.randbytes(w * h))
            inputs.append(path)
        profile = "Indoor" if i % 2 == 0 else "RGB"
        runs.append(("random_%02d_%s" % (i, profile.lower()), PARAMS[profile], registry, inputs))
    with open(os.path.join(out, "cases.list"), "w") as f:
        for name, param, registry, inputs in runs:
            f.write(" ".join([name, param, registry] + inputs) + "\n")


if __name__ == "__main__":
    main()

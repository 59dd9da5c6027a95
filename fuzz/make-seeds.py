#!/usr/bin/env python3
"""Writes the generated seed inputs of the fuzz targets into fuzz/corpus/.

The seeds start from real data: small crops of the frames in
tests/data/frames (at even offsets, so they keep the BGGR phase) and the
settings export tests/data/settings_export.reg with variations of it (both
profiles in full, 8-bit, UTF-8 and UTF-16LE text, other line ends, values at
and past every limit, values of the wrong size and type, broken lines).

    fuzz/make-seeds.py            rewrite the generated seeds (seed-*)

Inputs found by fuzzing and kept as regression inputs are named otherwise
and left alone. The layouts written here are those the targets read:
process_raw_data_fuzzer.cpp, fast_path_fuzzer.cpp, stages_fuzzer.cpp and
registry_file_fuzzer.cpp describe them.
"""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
FRAMES = ROOT / "tests" / "data" / "frames"
CORPUS = ROOT / "fuzz" / "corpus"
FRAME_MARK = b"\n#rawbmp-frame#\n"

KEY_RGB = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB"
KEY_INDOOR = KEY_RGB + "\\Indoor"
DWORD_NAMES = ["Threshold", "Brightness", "Contrast", "Saturation", "Hue", "Awb",
               "AwbRangeTop", "AwbRangeBottom", "Sharpness",
               "A00", "A01", "A02", "A10", "A11", "A12", "A20", "A21", "A22"]


# ---------------------------------------------------------------- frames

def load_frames():
    frames = {}
    for path in sorted(FRAMES.glob("*.raw")):
        w, h = map(int, re.search(r"_(\d+)x(\d+)\.raw$", path.name).groups())
        frames[path.stem] = (path.read_bytes(), w, h)
    return frames


def crop(frames, name, x, y, w, h):
    data, fw, fh = frames[name]
    assert x % 2 == 0 and y % 2 == 0 and x + w <= fw and y + h <= fh, (name, x, y, w, h)
    return b"".join(data[(y + r) * fw + x:(y + r) * fw + x + w] for r in range(h))


# Windows with texture, edges, dark and bright parts, in the middle of each
# frame.
def crop_at(frames, index, w, h):
    names = sorted(frames)
    name = names[index % len(names)]
    _, fw, fh = frames[name]
    x = ((fw - w) // 2 + 8 * index) % max(2, fw - w) // 2 * 2
    y = ((fh - h) // 2 + 6 * index) % max(2, fh - h) // 2 * 2
    return crop(frames, name, x, y, w, h)


# -------------------------------------------------------------- settings

def hex_list(data, first_line_room=20):
    parts = ["%02x" % b for b in data]
    lines, line = [], []
    for i, p in enumerate(parts):
        line.append(p)
        if len(line) == (first_line_room if not lines else 25) and i + 1 < len(parts):
            lines.append(",".join(line) + ",\\")
            line = []
    lines.append(",".join(line))
    return "\r\n  ".join(lines)


def profile(values, gamma=None):
    out = []
    for name, value in values.items():
        if isinstance(value, int):
            out.append('"%s"=dword:%08x' % (name, value & 0xFFFFFFFF))
        else:
            out.append('"%s"=%s' % (name, value))
    if gamma is not None:
        out.append('"Gamma"=hex:' + hex_list(gamma))
    return out


def export(sections, header="Windows Registry Editor Version 5.00"):
    lines = [header, ""]
    for key, body in sections:
        lines.append("[%s]" % key)
        lines.extend(body)
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def settings_variants():
    real = (ROOT / "tests" / "data" / "settings_export.reg").read_bytes()
    text = real.decode("utf-16")  # drops the byte-order mark
    ascii_text = text.lstrip("\ufeff")
    rgb = {"Threshold": 30, "Brightness": 45, "Contrast": -50, "Saturation": 80, "Hue": 50, "Awb": 1,
           "AwbRangeTop": 200, "AwbRangeBottom": 20, "Sharpness": 83,
           "A00": 1291, "A01": -215, "A02": -52, "A10": -130, "A11": 1300, "A12": -146,
           "A20": 18, "A21": -385, "A22": 1391}
    indoor = dict(rgb, Threshold=16, Brightness=10, Contrast=10, Awb=0, Sharpness=40)
    gamma = bytes(min(255, int(255 * (i / 255) ** (1 / 2.2) + 0.5)) for i in range(256))
    full = export([(KEY_RGB, profile(rgb, gamma)), (KEY_INDOOR, profile(indoor, gamma[::-1]))])
    most = {n: 0x7FFFFFFF for n in DWORD_NAMES}
    least = {n: -0x80000000 for n in DWORD_NAMES}
    # At and just past the bounds within which the fast path takes a frame.
    limits_in = dict(rgb, Hue=10000, Threshold=1000000, A00=32767, A11=-32767, A22=1)
    limits_out = dict(rgb, Hue=10001, Threshold=1000001, A00=32768, A11=-32768, Sharpness=-2147483647)
    wrong = [
        '"Threshold"=hex:01,02',
        '"Brightness"=hex(4):01,02,03,04',
        '"Contrast"="a string"',
        '"Saturation"=hex(b):01,00,00,00,00,00,00,00',
        '"Hue"=dword:1',
        '"Awb"=dword:100000000',
        '"AwbRangeTop"=hex(2):41,00,00,00',
        '"Sharpness"=dword:',
        '"A00"=hex:00,04,00,00,00',
        '"Gamma"=hex:' + hex_list(gamma[:255]),
    ]
    wrong_indoor = ['"Gamma"=hex:' + hex_list(gamma + b"\x00"), '"Threshold"=-', '"A11"=hex:00,04,00,00']
    edits = ("[-%s]\r\n" % KEY_INDOOR + "[%s]\r\n\"Brightness\"=dword:00000010\r\n" % KEY_INDOOR.lower() +
             "[HKLM\\SOFTWARE\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB]\r\n\"Hue\"=dword:00000020\r\n" +
             "[%s]\r\n\"Hue\"=dword:00000040\r\n\"Hue\"=dword:00000041\r\n\"Contrast\"=-\r\n" % KEY_RGB +
             "[%s\\Deeper]\r\n\"Brightness\"=dword:00000001\r\n@=\"default\"\r\n" % KEY_INDOOR)
    long_line = export([(KEY_RGB, ['"Brightness"=hex:' + ",".join(["00"] * 2000), '"Hue"=dword:00000010'])])
    truncated = export([(KEY_INDOOR, ['"Gamma"=hex:' + hex_list(gamma)])])
    truncated = truncated[:truncated.index("\\", truncated.index("Gamma")) + 1]
    lone = utf16(export([(KEY_RGB, ['"Hue"=dword:00000010'])]))
    lone = lone[:60] + b"\x00\xd8" + lone[60:] + b"\x00\xdc" + b"A"  # lone surrogates, odd length
    return [
        ("export_utf16", real),
        ("export_ascii", ascii_text.encode()),
        ("export_utf8_bom", b"\xef\xbb\xbf" + ascii_text.encode()),
        ("export_cr_cr_lf", ascii_text.replace("\r\n", "\r\r\n").encode()),
        ("export_utf16_cr_cr_lf", utf16(ascii_text.replace("\r\n", "\r\r\n"))),
        ("export_lf", ascii_text.replace("\r\n", "\n").encode()),
        ("both_profiles_utf16", utf16(full)),
        ("both_profiles_ascii", full.encode()),
        ("regedit4", full.replace("Windows Registry Editor Version 5.00", "REGEDIT4").encode("latin-1")),
        ("extreme_most", utf16(export([(KEY_RGB, profile(most, b"\xff" * 256)),
                                        (KEY_INDOOR, profile(most, b"\x00" * 256))]))),
        ("extreme_least", export([(KEY_RGB, profile(least)), (KEY_INDOOR, profile(least))]).encode()),
        ("fast_path_limits", export([(KEY_RGB, profile(limits_in)), (KEY_INDOOR, profile(limits_out))]).encode()),
        ("fast_path_limits_swapped",
         export([(KEY_RGB, profile(limits_out)), (KEY_INDOOR, profile(limits_in))]).encode()),
        ("wrong_sizes", export([(KEY_RGB, wrong), (KEY_INDOOR, wrong_indoor)]).encode()),
        ("edits", ("Windows Registry Editor Version 5.00\r\n\r\n" + edits).encode()),
        ("long_line", long_line.encode()),
        ("truncated_continuation", truncated.encode()),
        ("utf16_lone_surrogates", lone),
        ("nul_bytes", full.encode()[:400] + b"\x00\x00\x00" + full.encode()[400:]),
        ("header_only", b"Windows Registry Editor Version 5.00\r\n"),
        ("empty", b""),
    ]


# ------------------------------------------------------------ the targets

def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + name)).write_bytes(data)


def clear(target):
    folder = CORPUS / target
    for path in folder.glob("seed-*"):
        path.unlink()


class Provider:
    """Bytes that FuzzedDataProvider reads back as the values given: bytes
    from the front, integers from the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = []

    def int_in_range(self, lo, hi, value):
        span, offset, r, digits = hi - lo, 0, value - lo, []
        assert 0 <= r <= span
        while offset < 64 and (span >> offset) > 0:
            digits.append(0)
            offset += 8
        for i in range(len(digits)):
            digits[len(digits) - 1 - i] = (r >> (8 * i)) & 0xFF
        self.back.extend(digits)

    def bool(self, value):
        self.int_in_range(0, 255, 1 if value else 0)

    def bytes(self, data):
        self.front += data

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def process_raw_data_seeds(frames, variants):
    target = "process_raw_data"
    clear(target)

    def record(w, h, word_kind, place, mosaic):
        return bytes([0, w, h, 0, word_kind, place << 5]) + mosaic

    sizes = [(64, 64), (64, 40), (48, 64), (40, 40), (32, 48), (16, 16), (8, 6), (62, 42)]
    for i, (name, settings) in enumerate(variants):
        w, h = sizes[i % len(sizes)]
        word_kind = 2 if i % 2 else 0  # the RGB profile, or Indoor
        frame = record(w, h, word_kind, 0, crop_at(frames, i, w, h))
        if i % 3 == 0:  # a second frame on the kept parse of the same file
            frame += b"\x01" + record(w, h, word_kind, 0, crop_at(frames, i + 1, w, h))
        elif i % 3 == 1:  # a second frame after the file went away
            frame += b"\x01" + record(w, h, 2 - word_kind, 4, crop_at(frames, i + 2, w, h))
        write(target, name, settings + FRAME_MARK + frame)
    # No settings part: the settings file is written from the bytes after
    # the mosaic.
    gen = bytes(range(1, 200))
    write(target, "generated_settings", record(64, 48, 0, 0, crop_at(frames, 3, 64, 48)) + gen)
    write(target, "no_file_then_directory",
          record(40, 40, 2, 4, crop_at(frames, 4, 40, 40)) + b"\x01" + record(40, 40, 0, 5, crop_at(frames, 5, 40, 40)))
    write(target, "device_then_through_file", FRAME_MARK +
          record(16, 40, 0, 6, crop_at(frames, 6, 16, 40)) + b"\x01" + record(16, 40, 0, 7, crop_at(frames, 0, 16, 40)))
    # Sizes the driver refuses, with the real file in place.
    real = variants[0][1]
    write(target, "size_near_2_31", real + FRAME_MARK + bytes([5, 1 + 3 * 15, 3, 0, 0, 0]))
    write(target, "size_3n_wraps", real + FRAME_MARK + bytes([6, 4, 0, 0, 0]))
    write(target, "size_any", real + FRAME_MARK + bytes([7, 0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 0]))
    write(target, "length_short", real + FRAME_MARK + bytes([0, 64, 64, 2, 0, 0]) + crop_at(frames, 1, 64, 64))
    write(target, "outside_path", real + FRAME_MARK + bytes([0, 32, 32, 0, 4, 0, 0, 0, 0x20, 0]))


def fast_path_seeds(frames, variants):
    target = "fast_path"
    clear(target)

    def frame(half_w, half_h, flags, w, h, index):
        p = Provider()
        p.bytes(crop_at(frames, index, w, h))
        p.int_in_range(0, 3, 3)  # the pattern after the mosaic's own bytes
        for v in (7, 3, 5):
            p.int_in_range(0, 255, v)
        return p

    # halfWidth, halfHeight, flags; flags: bit 0 the RGB profile, bit 1
    # the vector kernels, bits 2-5 the size class (0-12 the smallest frames
    # the fast path takes, 13 up to 64 wide, 14 any size, 15 large), bits 6-7 a second
    # frame. The fewest rows the fast path takes, by width, as
    # FastPathCoversSize says.
    fewest = {24: 60, 26: 56, 28: 52, 30: 48, 32: 46, 52: 40, 64: 40}

    def shape(hw, hh, size_class, extra):
        if size_class < 14:
            half = 12 + hw % (5 if size_class < 13 else 21)
            w, h = 2 * half, fewest[2 * half] + 2 * (hh % 2)
        elif size_class == 14:
            w, h = 2 * (1 + hw % 32), 2 * (1 + hh % 32)
        else:
            w, h = 128 - 2 * (hw % 4), 42 + 2 * (hh % 4)
            extra &= 0x3F
        return hw, hh, size_class << 2 | extra, w, h

    shapes = [
        shape(4, 0, 0, 0), shape(4, 3, 1, 0xC2), shape(0, 0, 2, 1), shape(1, 1, 3, 0xC3),
        shape(2, 2, 4, 2), shape(3, 0, 5, 0xC0), shape(20, 0, 13, 1), shape(14, 1, 13, 0xC2),
        shape(15, 15, 14, 0), shape(0, 20, 14, 0xC1), shape(0, 3, 15, 2), shape(3, 0, 15, 1),
    ]
    for i, (name, settings) in enumerate(variants):
        hw, hh, flags, w, h = shapes[i % len(shapes)]
        first = frame(hw, hh, flags, w, h, i)
        second = crop_at(frames, i + 3, w, h) if flags >> 6 == 3 else b""
        data = bytes([hw, hh, flags]) + first.front + second + bytes(reversed(first.back))
        write(target, name, settings + FRAME_MARK + data)
    # The in-memory store: the profile key present, every value at a usual
    # setting.
    for i, (hw, hh, flags, w, h) in enumerate(shapes[:4]):
        p = Provider()
        p.bytes(crop_at(frames, 10 + i, w, h))
        p.int_in_range(0, 3, 3)
        for v in (1, 2, 3):
            p.int_in_range(0, 255, v)
        p.int_in_range(0, 7, 1)  # the key is there
        for value in range(19):
            p.int_in_range(0, 2, 0)  # the value is set
            if value == 9:  # Gamma: its 256 bytes from the front
                p.int_in_range(0, 15, 1)
                p.bytes(bytes(range(256)))
            else:
                p.int_in_range(0, 15, 1)
                p.int_in_range(0, 7, 2)
                if value >= 10:  # the matrix: 1024 on the diagonal
                    p.int_in_range(-3000, 3000, 1024 if (value - 10) % 4 == 0 else -40)
                else:
                    p.int_in_range(-200, 300, (30, 20, 10, 80, 0, 1, 200, 20, 50)[value])
        write(target, "store_%d" % i, bytes([hw, hh, flags]) + p.data())


def stages_seeds(frames):
    target = "stages"
    clear(target)
    for stage in range(17):
        side = 112 if stage in (6, 7) else 48
        w = h = side
        p = Provider()
        p.int_in_range(0, 16, stage)
        p.int_in_range(1, side // 2, w // 2)
        p.int_in_range(1, side // 2, h // 2)
        for i in range(4):
            p.bool(i == stage % 4)
        for plane in range(3):
            p.int_in_range(0, 3, 3)  # raw bytes
            p.int_in_range(0, 255, 0)
            p.int_in_range(0, 255, 0)
            p.bytes(crop_at(frames, stage + plane, w, h))
        for _ in range(12):  # parameters near their usual values
            p.int_in_range(0, 5, 3)
            p.int_in_range(0, 255, 0)
            p.int_in_range(-300, 300, 0)
        write(target, "stage_%02d" % stage, p.data())


def registry_file_seeds(variants):
    target = "registry_file"
    clear(target)
    for name, settings in variants:
        write(target, name, b"\x00" + settings)  # as it is
    for name, settings in variants:
        if name in ("export_ascii", "both_profiles_ascii", "export_cr_cr_lf", "wrong_sizes", "edits"):
            write(target, name + "_widened", b"\x01" + settings)  # widened to UTF-16LE


def main():
    frames = load_frames()
    variants = settings_variants()
    process_raw_data_seeds(frames, variants)
    fast_path_seeds(frames, variants)
    stages_seeds(frames)
    registry_file_seeds(variants)


if __name__ == "__main__":
    main()

"""The inputs of a batch and the names of its outputs, as `rawbmp convert -d`
takes and names them.

An input is a binary PGM (P5; 16-bit samples are scaled to 8 bits by the
maxval) or a regular file of raw frames of W*H bytes back to back (S*H with
rows of S bytes), with the size from -W/-H or from a name ending in
_WIDTHxHEIGHT.raw. A name ending in .pgm is always a PGM; a file with a frame
size is raw; any other is a PGM when it starts with P5. The frames of a file
that holds more than one are numbered: NAME_000000.EXT, NAME_000001.EXT, ...;
a file of one frame gives NAME.EXT. NAME is the input's file name without
its extension.

Everything here runs on the machine that submits the batch: it looks at the
inputs' sizes and headers, never at their samples, and describes each frame
by where its bytes are so that a worker reads them itself.
"""

import errno
import glob
import os
import re
import stat

from . import _encode

# A PGM header longer than this is not one.
_MAX_PGM_HEADER_BYTES = 64 * 1024
# The library refuses a frame of 2**30 pixels or more.
_MAX_PIXELS = 1 << 30

_PNM_NAMES = {"1": "plain PBM", "2": "plain PGM", "3": "plain PPM", "4": "binary PBM",
              "6": "binary PPM", "7": "PAM"}
_SPACE = b" \t\n\r\v\f"


def quoted(path):
    return f"'{path}'"


class Frame:
    """One frame of an input: where its bytes are and where its output goes."""

    __slots__ = ("input", "source", "index", "output", "output_name", "offset", "width",
                 "height", "stride", "maxval", "sample_bytes")

    def __init__(self, plan, index, output):
        self.input = plan.path      # as given: messages name it so
        self.source = plan.path     # the file the worker opens
        self.index = index
        self.output = output        # the file the worker writes
        self.output_name = output   # as messages name it
        self.width = plan.width
        self.height = plan.height
        if plan.content == "pgm":
            self.offset = plan.data_offset
            self.stride = plan.width * plan.sample_bytes
            self.maxval = plan.maxval
            self.sample_bytes = plan.sample_bytes
        else:
            self.offset = index * plan.stride * plan.height
            self.stride = plan.stride
            self.maxval = 255
            self.sample_bytes = 1

    @property
    def nbytes(self):
        return self.stride * self.height

    @property
    def pixels(self):
        return self.width * self.height

    def name(self, numbered):
        """How messages name the frame."""
        return f"{quoted(self.input)} frame {self.index}" if numbered else quoted(self.input)


class Plan:
    """What one input holds, or why it is refused."""

    def __init__(self, path):
        self.path = path
        self.error = ""           # not empty: the input fails, for this reason
        self.content = "sniff"    # "raw", "pgm" or "sniff" (a PGM if its header says so)
        self.width = self.height = self.stride = 0
        self.frames = 1
        self.partial_bytes = 0    # raw: the bytes after the whole frames
        self.data_offset = 0      # pgm: where the samples start
        self.maxval = 255
        self.sample_bytes = 1
        self.identity = None      # (device, inode)
        self.size = 0

    @property
    def numbered(self):
        return self.frames > 1

    @property
    def frame_bytes(self):
        return self.stride * self.height

    def fail(self, why):
        self.error = why
        return self


def expand(inputs):
    """The inputs with every glob pattern replaced by the files it matches,
    sorted. A pattern that matches nothing, or names a file that exists as
    it is spelled, stays as it is."""
    out = []
    for item in inputs:
        path = os.fspath(item)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if glob.has_magic(path) and not os.path.lexists(path):
            matches = sorted(glob.glob(path))
            if matches:
                out.extend(matches)
                continue
        out.append(path)
    return out


def size_from_raw_name(path):
    """(width, height) from a name ending in _WIDTHxHEIGHT.raw; None when the
    name has no size; "invalid:TEXT" when the size cannot be used."""
    name = os.path.basename(path)
    if not name.lower().endswith(".raw"):
        return None
    match = re.search(r"_([0-9]+)[xX]([0-9]+)$", name[:-4])
    if match is None:
        return None
    text = "_" + match.group(0)[1:]
    width_text, height_text = match.group(1), match.group(2)
    if len(width_text) > 10 or len(height_text) > 10:
        return "invalid:" + text
    width, height = int(width_text), int(height_text)
    if not 0 < width <= 0xFFFFFFFF or not 0 < height <= 0xFFFFFFFF:
        return "invalid:" + text
    return width, height


def size_conflict(path, width, height):
    """The message when -W/-H give one size and the input's name another;
    "" otherwise (no size given, none in the name, or the same one)."""
    if not width:
        return ""
    named = size_from_raw_name(path)
    if not isinstance(named, tuple) or named == (width, height):
        return ""
    return (f"{quoted(path)} is named as {named[0]}x{named[1]}, and -W/-H give "
            f"{width}x{height}: leave out -W/-H, or make them agree")


def unsupported_pnm_type(start):
    if len(start) < 2 or start[0:1] != b"P" or chr(start[1]) not in _PNM_NAMES:
        return ""
    if len(start) > 2 and start[2] not in _SPACE:
        return ""
    kind = chr(start[1])
    return f"P{kind} ({_PNM_NAMES[kind]})"


def _no_size_message(path):
    return (f"{quoted(path)}: not a PGM file, and no size for raw bytes (give -W and -H, or "
            "name it NAME_WIDTHxHEIGHT.raw)")


def _size_text(width, height, stride):
    text = f"{width}x{height}"
    if stride != width:
        text += f" with rows of {stride} bytes"
    return text


def _parse_pgm_header(data):
    """(width, height, maxval, data offset) of a P5 header, or a str saying
    what is wrong, or None when the bytes end inside the header."""
    if data[:2] != b"P5":
        kind = unsupported_pnm_type(data[:3])
        if kind:
            return (f"a {kind} file: plain or colour PNM is not supported (only binary "
                    "greyscale PGM, P5)")
        return "not a binary PGM (P5) file"
    pos = 2
    numbers = []
    for _ in range(3):
        while pos < len(data):
            if data[pos] == ord("#"):
                while pos < len(data) and data[pos] not in b"\n\r":
                    pos += 1
            elif data[pos] in _SPACE:
                pos += 1
            else:
                break
        if pos >= len(data):
            return None
        if not 48 <= data[pos] <= 57:
            return "damaged PGM header"
        value = 0
        while pos < len(data) and 48 <= data[pos] <= 57:
            value = value * 10 + data[pos] - 48
            if value > 0xFFFFFFFF:
                return "damaged PGM header"
            pos += 1
        if pos >= len(data):
            return None
        numbers.append(value)
    if data[pos] not in _SPACE:
        return "damaged PGM header"
    width, height, maxval = numbers
    if maxval == 0 or maxval > 65535:
        return "PGM maxval must be 1 to 65535"
    if width == 0 or height == 0:
        return f"PGM size {width}x{height} is empty"
    return width, height, maxval, pos + 1


def _plan_pgm(plan):
    try:
        with open(plan.path, "rb") as f:
            head = f.read(_MAX_PGM_HEADER_BYTES)
    except OSError as e:
        return plan.fail(f"cannot read {quoted(plan.path)}: {e.strerror}")
    sniffing = plan.content == "sniff"
    if not head:
        return plan.fail(f"{quoted(plan.path)} is empty")
    if sniffing and head[:2] != b"P5":
        kind = unsupported_pnm_type(head[:3])
        if kind:
            return plan.fail(f"{quoted(plan.path)}: a {kind} file: plain or colour PNM is not "
                             "supported (only binary greyscale PGM, P5)")
        return plan.fail(_no_size_message(plan.path))
    parsed = _parse_pgm_header(head)
    if parsed is None:
        return plan.fail(f"{quoted(plan.path)}: damaged PGM header")
    if isinstance(parsed, str):
        return plan.fail(f"{quoted(plan.path)}: {parsed}")
    plan.content = "pgm"
    plan.width, plan.height, plan.maxval, plan.data_offset = parsed
    plan.sample_bytes = 2 if plan.maxval > 255 else 1
    plan.stride = plan.width * plan.sample_bytes
    if plan.size - min(plan.size, plan.data_offset) < plan.width * plan.height * plan.sample_bytes:
        return plan.fail(f"{quoted(plan.path)}: PGM file is shorter than its header says")
    return plan


def plan_input(path, width=0, height=0, stride=0):
    """What the input at path holds, as a Plan (its error says why not)."""
    plan = Plan(path)
    if path == "-":
        return plan.fail("standard input ('-') cannot be read by the workers: give files "
                         "(rawbmp convert reads streams)")
    try:
        info = os.stat(path)
    except OSError as e:
        return plan.fail(f"cannot read {quoted(path)}: {e.strerror}")
    plan.identity = (info.st_dev, info.st_ino)
    plan.size = info.st_size
    if stat.S_ISDIR(info.st_mode):
        return plan.fail(f"cannot read {quoted(path)}: it is a directory")
    if not stat.S_ISREG(info.st_mode):
        return plan.fail(f"cannot read {quoted(path)}: not a regular file (the workers read "
                         "regular files only; rawbmp convert reads streams and devices)")

    if path.lower().endswith(".pgm"):
        plan.content = "pgm"
    elif width and height:
        plan.content = "raw"
        plan.width, plan.height, plan.stride = width, height, stride or width
    else:
        named = size_from_raw_name(path)
        if isinstance(named, str):
            return plan.fail(f"{quoted(path)}: the size in the name ({named[8:]}) is invalid: "
                             "width and height must be positive 32-bit numbers")
        if named is not None:
            plan.content = "raw"
            plan.width, plan.height = named
            plan.stride = stride or plan.width
    if plan.content == "raw" and plan.stride < plan.width:
        return plan.fail(f"{quoted(path)}: rows of {plan.stride} bytes (--stride) are shorter "
                         f"than the width, {plan.width}")
    if plan.content != "raw":
        return _plan_pgm(plan)

    if plan.size == 0:
        return plan.fail(f"{quoted(path)} is empty: no "
                         f"{_size_text(plan.width, plan.height, plan.stride)} frame")
    plan.frames, plan.partial_bytes = divmod(plan.size, plan.frame_bytes)
    if plan.frames == 0:
        return plan.fail(f"{quoted(path)}: holds {plan.size} bytes, but "
                         f"{_size_text(plan.width, plan.height, plan.stride)} needs "
                         f"{plan.frame_bytes}")
    return plan


def partial_frame_message(plan):
    return (f"{quoted(plan.path)}: frame {plan.frames} is incomplete: {plan.partial_bytes} of "
            f"its {plan.frame_bytes} bytes "
            f"({_size_text(plan.width, plan.height, plan.stride)}), after {plan.frames} whole "
            "frames")


def too_large(width, height):
    return width * height >= _MAX_PIXELS


def refusal(width, height):
    """Why the library will refuse a frame of this size, or None."""
    if width % 2 or height % 2 or width < 2 or height < 2:
        return "odd size: width and height must be even and at least 2"
    if too_large(width, height):
        return "too large: W*H must stay below 2^30"
    return None


def output_paths(plan, directory, fmt):
    """The output of each frame of the input, in order."""
    base = os.path.basename(plan.path)
    dot = base.rfind(".")
    stem = base[:dot] if dot >= 0 else base
    folder = directory if directory.endswith("/") else directory + "/"
    ext = _encode.EXTENSIONS[fmt]
    if not plan.numbered:
        return [folder + stem + ext]
    return [f"{folder}{stem}_{index:06d}{ext}" for index in range(plan.frames)]


def _normal_path(path):
    """The path with its folder resolved, so that two spellings of one file
    compare equal (the file itself need not exist)."""
    folder, base = os.path.split(path)
    try:
        resolved = os.path.realpath(folder or ".", strict=True)
    except (OSError, TypeError):
        try:
            if not os.path.isdir(folder or "."):
                return path
            resolved = os.path.realpath(folder or ".")
        except OSError:
            return path
    return os.path.join(resolved, base)


def check_outputs(plans, outputs):
    """Why the batch would write one file twice or write over one of its
    inputs, or "" when it would not."""
    claims = {}
    identities = {plan.identity: i for i, plan in enumerate(plans) if plan.identity is not None}
    input_paths = [_normal_path(plan.path) for plan in plans]

    def twice(shown, a, b):
        if a == b or plans[a].path == plans[b].path:
            return (f"{quoted(shown)} would be written twice (for {quoted(plans[a].path)}"
                    + (")" if a == b else ", given twice)"))
        return (f"{quoted(shown)} would be written for both {quoted(plans[a].path)} and "
                f"{quoted(plans[b].path)}")

    def over(shown, i):
        return f"the output {quoted(shown)} is the input {quoted(plans[i].path)} itself"

    for i, plan in enumerate(plans):
        if plan.error:
            continue
        for shown in outputs[i]:
            key = _normal_path(shown)
            if key in claims:
                return twice(shown, claims[key], i)
            claims[key] = i
            try:
                info = os.stat(shown)
            except OSError:
                info = None
            if info is not None and stat.S_ISREG(info.st_mode):
                j = identities.get((info.st_dev, info.st_ino))
                if j is not None:
                    return over(shown, j)
            for j, path in enumerate(input_paths):
                if path == key:
                    return over(shown, j)
    return ""


def with_values(text, path, values, rgb):
    """The settings text with the tuning values (a mapping of names to
    integers) laid over it, as the command's --set and process(settings=)
    lay them: the profile's key with the values after the file's text.
    ValueError names a name or value the library's table refuses."""
    if not values:
        return text
    from rawbmp import _library, _settings
    _library.library()
    helper = _library.helper()
    if helper is None:
        raise OSError(f"rawbmp: settings need the binding's helper, {_library.HELPER_NAME}, "
                      "which is neither next to the package nor beside the loaded librawbmp")
    key = _settings.key_text(helper, rgb, values)
    if not key:
        return text
    return _settings.combined(path if text is not None else None, key)


def settings_text(registry=None, environ=None):
    """The settings file's text for the frames, as the library would read it
    on this machine: (text or None, path read or None, warning or None).

    registry is the file named by the caller; without it $RAWBMP_REGISTRY,
    else /etc/rawbmp/registry.reg. A named file that cannot be read raises
    OSError. A file that is absent, not a regular file or larger than 1 MiB
    holds no settings (None): the profile defaults apply; for a file named
    here or in $RAWBMP_REGISTRY the warning says so.
    """
    from rawbmp import _settings
    environ = os.environ if environ is None else environ
    named = registry is not None
    if named:
        path = os.fspath(registry)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if not os.access(path, os.R_OK):
            error = errno.EACCES if os.path.exists(path) else errno.ENOENT
            raise OSError(error, f"cannot read settings file {quoted(path)}: "
                          f"{os.strerror(error)}", path)
    else:
        path = environ.get("RAWBMP_REGISTRY") or ""
        named = bool(path)
        path = path or _settings.DEFAULT_FILE
    text, why = _settings.read_file(path)
    if text is not None:
        return text, path, None
    warning = None
    if named:
        warning = (f"warning: settings file {quoted(path)} not read ({why}); the frames use "
                   "the profile defaults")
    return None, None, warning

"""Tuning values by name for process(settings=...).

librawbmp.so takes its settings only from a settings file, so the values are
handed to it as one: the settings file the frame would read (if it is one the
library reads) with the values' key appended, in the file's own encoding,
written to a private temporary file that $RAWBMP_REGISTRY names for the
frame. The text of the key, and the check of every name and value against the
library's table of them, come from the binding's helper, as they do for the
command's --set and the GStreamer element's settings property: a value named
there wins over the file's, the file's other values stay.
"""

import atexit
import ctypes
import operator
import os
import secrets
import stat
import tempfile
import threading

# The settings file the library reads when $RAWBMP_REGISTRY is unset or empty.
DEFAULT_FILE = "/etc/rawbmp/registry.reg"
# The library reads a regular file of at most this many bytes (its
# kMaxRegistryFileBytes); any other file holds no keys.
MAX_FILE_BYTES = 1 << 20
_UTF16_BOM = b"\xff\xfe"


def assignments(settings):
    """"NAME=VALUE,..." of a mapping of names to integers."""
    try:
        items = list(settings.items())
    except AttributeError:
        raise TypeError("settings must be a mapping of names to integers, not "
                        f"{type(settings).__name__}") from None
    parts = []
    for name, value in items:
        if not isinstance(name, str) or not name or any(c in name for c in ",=\0"):
            raise ValueError(f"settings: {name!r} is not a setting's name")
        try:
            if isinstance(value, bool):
                raise TypeError
            number = operator.index(value)
        except TypeError:
            raise TypeError(f"settings: the value of {name} must be an integer, not "
                            f"{type(value).__name__}") from None
        parts.append(f"{name}={number}")
    return ",".join(parts)


def key_text(helper, rgb, settings):
    """The settings text of the values, or "" for none. ValueError names a
    refused name or value."""
    text = assignments(settings)
    if not text:
        return ""
    room = 16384
    out = ctypes.create_string_buffer(room)
    length = helper.settings_text(1 if rgb else 0, text.encode("ascii", "replace"), out, room)
    if length < 0:
        raise ValueError("rawbmp: settings: " + out.value.decode("utf-8", "replace"))
    return out.value.decode("ascii")


def read_file(path):
    """(the bytes, None) of the settings file at path when the library would
    read it, else (None, why not): the library then finds no keys in it."""
    try:
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            if not stat.S_ISREG(info.st_mode):
                return None, "not a regular file"
            if info.st_size > MAX_FILE_BYTES:
                return None, "larger than 1 MiB"
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError as e:
        return None, e.strerror
    if len(data) > MAX_FILE_BYTES:
        return None, "larger than 1 MiB"
    return data, None


def combined(base_path, text):
    """The bytes of the file at base_path with the key text after it."""
    base = (read_file(base_path)[0] or b"") if base_path else b""
    if not base:
        return text.encode("ascii")
    # The header is the base file's; the key starts on a line of its own.
    body = "\r\n\r\n" + text.split("\r\n", 1)[1]
    if base.startswith(_UTF16_BOM):
        return base + body.encode("utf-16-le")
    return base + body.encode("ascii")


class _Files:
    """The temporary settings files, in a private folder of the process's
    own: every file in it but the last one written is removed at the next
    write, and the folder with all it holds when the process ends, so that an
    interrupt between any two steps of a write leaves nothing behind."""

    lock = threading.Lock()
    folder = None
    owner = None  # the process the folder belongs to
    last = None  # (path, bytes) of the last file written

    @classmethod
    def write(cls, data):
        with cls.lock:
            if cls.last is not None and cls.last[1] == data and os.path.exists(cls.last[0]):
                return cls.last[0]
            folder = cls._folder()
            fd, path = tempfile.mkstemp(suffix=".reg", dir=folder)
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            cls.last = (path, data)
            _remove_all(folder, but=path)
            return path

    @classmethod
    def _folder(cls):
        pid = os.getpid()
        if cls.folder is not None and cls.owner == pid and os.path.isdir(cls.folder):
            return cls.folder
        # The name is kept before the folder is made, so that the folder is
        # known (and removed at exit) however soon an interrupt comes after
        # os.mkdir; a name kept but never made is left for a new one.
        while True:
            name = os.path.join(tempfile.gettempdir(),
                                f"rawbmp-settings-{pid}-{secrets.token_hex(8)}")
            cls.folder, cls.owner = name, pid
            try:
                os.mkdir(name, 0o700)
            except FileExistsError:
                continue
            return name

    @classmethod
    def clean(cls):
        with cls.lock:
            if cls.folder is None or cls.owner != os.getpid():
                return
            _remove_all(cls.folder)
            try:
                os.rmdir(cls.folder)
            except OSError:
                pass
            cls.folder = None
            cls.last = None


def _forget_in_child():
    # A forked child makes files of its own: the parent's are the parent's to
    # remove, and the child's exit must not remove them under it.
    _Files.lock = threading.Lock()
    _Files.folder = None
    _Files.owner = None
    _Files.last = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_in_child)
atexit.register(_Files.clean)


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def _remove_all(folder, but=None):
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        path = os.path.join(folder, name)
        if path != but:
            _remove(path)


def settings_file(base_path, text):
    """The path of a private settings file: the one at base_path (None: none)
    with the key text laid over it."""
    return _Files.write(combined(base_path, text))


def base_path(registry_path, environ=os.environ):
    """The settings file a frame reads: registry_path, else $RAWBMP_REGISTRY
    when set and not empty, else the default file."""
    if registry_path is not None:
        return registry_path
    return environ.get("RAWBMP_REGISTRY") or DEFAULT_FILE

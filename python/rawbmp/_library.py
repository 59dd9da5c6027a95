"""Finding and loading librawbmp.

The library is looked for, in this order:

1. next to this package: ``librawbmp.so.0``, then ``librawbmp.so``, in the
   package folder;
2. the file named by the environment variable ``RAWBMP_LIBRARY``;
3. the system loader's path: ``librawbmp.so.0``, what
   ``ctypes.util.find_library("rawbmp")`` names, then ``librawbmp.so``.

The first file that exists (1), the variable when it is set (2), or the first
name the loader opens (3) is used. A library found in 1 or 2 that cannot be
loaded raises ``OSError``; nothing further down is tried then.

The binding's helper, ``librawbmp_binding.so`` (the picture's rows written
in C on the frames' threads, and the tuning values by name), is looked for
next to this package, then beside the librawbmp that was loaded. Without it
``process()`` writes the rows with NumPy and takes no ``settings=``.

Before the library is loaded, ``RAWBMP_THREADS=auto`` is put in the
environment unless the variable is already there, so that frames run on
every CPU the process may use (the bytes are the same on any number of
threads). The library reads it at its first frame.
"""

import ctypes
import ctypes.util
import os
import threading

PACKAGE_NAMES = ("librawbmp.so.0", "librawbmp.so")
HELPER_NAME = "librawbmp_binding.so"
LOADER_NAMES = ("librawbmp.so.0", "librawbmp.so")


class Library:
    """The two C functions of a loaded librawbmp, and where it came from."""

    def __init__(self, handle, path, how):
        self.handle = handle
        self.path = path
        self.how = how
        self.process_raw_data = handle.ProcessRawData
        self.process_raw_data.argtypes = [ctypes.c_void_p, ctypes.c_uint32,
                                          ctypes.c_uint32, ctypes.c_uint32]
        self.process_raw_data.restype = ctypes.c_int32
        self.set_parameters = handle.SetParameters
        self.set_parameters.argtypes = [ctypes.POINTER(ctypes.c_uint32)]
        self.set_parameters.restype = None


def candidates(package_dir, environ):
    """Yields (how, name) in the order the library is looked for.

    how is "package", "RAWBMP_LIBRARY" or "loader". A "package" name is used
    only when the file exists; the RAWBMP_LIBRARY name is always used; a
    "loader" name is tried, and the next one taken when the loader fails.
    """
    for name in PACKAGE_NAMES:
        yield "package", os.path.join(package_dir, name)
    explicit = environ.get("RAWBMP_LIBRARY", "")
    if explicit:
        yield "RAWBMP_LIBRARY", explicit
    yield "loader", LOADER_NAMES[0]
    found = ctypes.util.find_library("rawbmp")
    if found and found not in LOADER_NAMES:
        yield "loader", found
    yield "loader", LOADER_NAMES[1]


def _loaded_path(handle, fallback):
    """The file the loader mapped for handle, or fallback if it cannot say."""
    try:
        libdl = ctypes.CDLL(None)
        dladdr = libdl.dladdr
    except (OSError, AttributeError):
        return fallback

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    dladdr.restype = ctypes.c_int
    info = DlInfo()
    address = ctypes.cast(handle.ProcessRawData, ctypes.c_void_p).value
    if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
        return fallback
    return os.path.abspath(os.fsdecode(info.dli_fname))


def _open(name, how):
    handle = ctypes.CDLL(name)
    try:
        handle.ProcessRawData
        handle.SetParameters
    except AttributeError:
        raise OSError(f"{name} ({how}) is not librawbmp: it lacks ProcessRawData "
                      "or SetParameters") from None
    return Library(handle, _loaded_path(handle, name), how)


def load(package_dir, environ=os.environ):
    """Loads the library as described above and returns a Library."""
    if "RAWBMP_THREADS" not in environ:
        environ["RAWBMP_THREADS"] = "auto"
    tried = []
    for how, name in candidates(package_dir, environ):
        if how == "package":
            if not os.path.exists(name):
                continue
            try:
                return _open(name, how)
            except OSError as error:
                raise OSError(f"rawbmp: cannot load {name}, found next to the package: "
                              f"{error}") from error
        if how == "RAWBMP_LIBRARY":
            try:
                return _open(name, how)
            except OSError as error:
                raise OSError(f"rawbmp: cannot load RAWBMP_LIBRARY={name}: {error}") from error
        try:
            return _open(name, how)
        except OSError as error:
            tried.append(f"{name}: {error}")
    raise OSError("rawbmp: librawbmp not found: not in the package folder "
                  f"({package_dir}), RAWBMP_LIBRARY is not set, and the loader "
                  "could not open it (" + "; ".join(tried) + "). Set RAWBMP_LIBRARY "
                  "to the library's path.")


class Helper:
    """The functions of a loaded librawbmp_binding.so."""

    def __init__(self, handle, path):
        self.handle = handle
        self.path = path
        self.write_image = handle.rawbmp_binding_write_image
        self.write_image.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64,
                                     ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int32]
        self.write_image.restype = None
        self.settings_text = handle.rawbmp_binding_settings_text
        self.settings_text.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p,
                                       ctypes.c_uint64]
        self.settings_text.restype = ctypes.c_int64
        self.tuning_value = handle.rawbmp_binding_tuning_value
        self.tuning_value.restype = ctypes.c_int32


def load_helper(package_dir, library_path):
    """The helper next to the package, else beside the loaded library, else
    None. One that is found but cannot be loaded raises OSError."""
    for folder in (package_dir, os.path.dirname(library_path)):
        path = os.path.join(folder, HELPER_NAME)
        if not os.path.exists(path):
            continue
        try:
            return Helper(ctypes.CDLL(path), path)
        except (OSError, AttributeError) as error:
            raise OSError(f"rawbmp: cannot load the binding's helper {path}: {error}") from error
    return None


_library = None
_helper = None
_load_lock = threading.Lock()


def library():
    """The loaded library, loading it (and its helper) at the first call."""
    global _library, _helper
    if _library is None:
        with _load_lock:
            if _library is None:
                package_dir = os.path.dirname(os.path.abspath(__file__))
                loaded = load(package_dir)
                _helper = load_helper(package_dir, loaded.path)
                _library = loaded
    return _library


def helper():
    """The binding's helper, or None (after library() has loaded)."""
    library()
    return _helper

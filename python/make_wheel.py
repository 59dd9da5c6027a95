#!/usr/bin/env python3
"""Builds the platform wheel of the Python binding from a build folder:

    python/make_wheel.py BUILD [OUT]     (OUT: BUILD by default)

writes OUT/rawbmp-VERSION-py3-none-linux_MACHINE.whl, which carries the
package (python/rawbmp, with its subpackages), its version file, the build's librawbmp.so and the
binding's helper librawbmp_binding.so inside the package folder, where the
binding looks first, and the licence. The package calls the libraries through
ctypes and so fits every Python 3 of that machine: the tag is py3-none with
the machine of the built library (an honest linux_ tag; a manylinux tag
would promise a glibc baseline this build does not check).

A wheel is a zip file with a RECORD of every file's SHA-256; this writes it
with the standard library alone (no PyPI tools), with fixed time stamps, so
the same build gives the same bytes. `make wheel` runs it.
"""

import base64
import hashlib
import sys
import tomllib
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# The time stamp of every file in the wheel (zip cannot hold earlier ones).
STAMP = (1980, 1, 1, 0, 0, 0)
MACHINES = {62: "x86_64", 183: "aarch64", 3: "i686", 40: "armv7l"}


def machine_of(library):
    """The machine an ELF file is built for, from its header."""
    header = library.read_bytes()[:20]
    if header[:4] != b"\x7fELF":
        raise SystemExit(f"make_wheel: {library} is not an ELF file")
    number = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    if number not in MACHINES:
        raise SystemExit(f"make_wheel: {library} is for ELF machine {number}, which has no wheel tag here")
    return MACHINES[number]


def metadata(project, version):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        *[f"Classifier: {c}" for c in project.get("classifiers", [])],
        f"Requires-Python: {project['requires-python']}",
        *[f"Requires-Dist: {d}" for d in project.get("dependencies", [])],
    ]
    return "\n".join(lines) + "\n"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build(build_dir, out_dir):
    project = tomllib.loads((HERE / "pyproject.toml").read_text())["project"]
    version = (ROOT / "VERSION").read_text().splitlines()[0].strip()
    library = (build_dir / "librawbmp.so").resolve()
    helper = build_dir / "librawbmp_binding.so"
    for path in (library, helper):
        if not path.is_file():
            raise SystemExit(f"make_wheel: {path} not found: build first (make build)")
    tag = f"py3-none-linux_{machine_of(library)}"
    name = project["name"]
    info = f"{name}-{version}.dist-info"

    files = []  # (name in the wheel, bytes, executable)
    package = HERE / "rawbmp"
    for source in sorted(package.rglob("*")):
        relative = source.relative_to(package).as_posix()
        if "__pycache__" in relative or relative == "_version.py":
            continue
        if source.suffix == ".py" or relative == "py.typed":
            files.append((f"rawbmp/{relative}", source.read_bytes(), False))
    files.append(("rawbmp/_version.py", f'version = "{version}"\n'.encode(), False))
    files.append(("rawbmp/librawbmp.so", library.read_bytes(), True))
    files.append(("rawbmp/librawbmp_binding.so", helper.read_bytes(), True))
    files.append((f"{info}/METADATA", metadata(project, version).encode(), False))
    files.append((f"{info}/WHEEL", ("Wheel-Version: 1.0\nGenerator: rawbmp make_wheel.py\n"
                                    f"Root-Is-Purelib: false\nTag: {tag}\n").encode(), False))
    files.append((f"{info}/top_level.txt", b"rawbmp\n", False))
    if (ROOT / "LICENSE").is_file():
        files.append((f"{info}/LICENSE", (ROOT / "LICENSE").read_bytes(), False))
    record = "\n".join([record_line(n, d) for n, d, _ in files] + [f"{info}/RECORD,,"]) + "\n"
    files.append((f"{info}/RECORD", record.encode(), False))

    out_dir.mkdir(parents=True, exist_ok=True)
    wheel = out_dir / f"{name}-{version}-{tag}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, data, executable in files:
            item = zipfile.ZipInfo(entry, STAMP)
            item.compress_type = zipfile.ZIP_DEFLATED
            item.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(item, data)
    return wheel


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    build_dir = Path(argv[1]).resolve()
    out_dir = Path(argv[2]).resolve() if len(argv) == 3 else build_dir
    print(build(build_dir, out_dir))


if __name__ == "__main__":
    main(sys.argv)

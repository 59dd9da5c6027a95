"""The package's version is the project's: the first line of VERSION at the
top of the source tree, one folder above this one. The built package carries
it in rawbmp/_version.py, which the build writes."""

import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION_FILE = os.path.join(HERE, os.pardir, "VERSION")


def project_version():
    try:
        with open(VERSION_FILE, encoding="ascii") as f:
            return f.readline().strip()
    except OSError as e:
        raise SystemExit(f"rawbmp: cannot read the project's version from {VERSION_FILE}: {e.strerror}; "
                         "build the package from the source tree (python/ beside VERSION)")


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "rawbmp", "_version.py")
        with open(target, "w", encoding="ascii") as f:
            f.write(f'version = "{project_version()}"\n')


setup(version=project_version(), cmdclass={"build_py": BuildWithVersion})

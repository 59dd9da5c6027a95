import os
import sys
from pathlib import Path

_REPO = Path(__file__).resolve().parents[2]

# The package from the source tree, and the library of the build unless
# RAWBMP_LIBRARY names another.
sys.path.insert(0, str(_REPO / "python"))
os.environ["RAWBMP_LIBRARY"] = os.path.abspath(
    os.environ.get("RAWBMP_LIBRARY") or _REPO / "build" / "librawbmp.so")

# No settings file unless a test names one (not a regular file: the profile
# defaults), for the library and for the rawbmp command alike, whatever
# /etc/rawbmp/registry.reg holds on this machine.
os.environ["RAWBMP_REGISTRY"] = os.devnull

import pytest  # noqa: E402

import rawbmp  # noqa: E402
import support  # noqa: E402


@pytest.fixture(autouse=True)
def indoor_word_after_each_test():
    """Every test starts and ends with the parameter word 0, as a fresh library."""
    support.require(support.LIBRARY, "librawbmp")
    yield
    rawbmp.set_parameters(0)

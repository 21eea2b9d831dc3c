"""The module under test is the build's (PYTHONPATH, set by ctest); the programs and the sample
maker are the build's too (QUORVEL_* variables). Each test file imports the module with
pytest.importorskip, so that without it every test is skipped with the reason."""

import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

def program(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not set to a built program (run the tests through ctest)")
    return path


@pytest.fixture
def make_sample(tmp_path):
    """make_sample(bits, partnum, loopnum, width, height) -> the path of a generated sample."""
    tool = program("QUORVEL_MAKE_SAMPLE")

    def make(bits, partnum, loopnum, width=None, height=None, extra=()):
        path = tmp_path / f"sample{bits}-{partnum}x{loopnum}.his"
        size = [] if width is None else [str(width), str(height)]
        subprocess.run([tool, str(path), str(bits), str(partnum), str(loopnum), *size, *extra],
                       check=True, capture_output=True)
        return path

    return make

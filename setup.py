"""The module `quorvel` built by the project's own CMake (the target quorvel_module), for
pyproject.toml's setuptools backend: no second build description to keep in step."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEL_BUILD_TESTS=OFF",
                        "-DQUORVEL_FUZZ_REPLAY=OFF", "-DQUORVEL_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "quorvel_module"],
                       check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = build / "python"
        shutil.copyfile(next(built.glob("quorvel.*" + os.path.splitext(target.name)[1])), target)
        shutil.copyfile(built / "quorvel.pyi", target.parent / "quorvel.pyi")


# The module is the one extension: no Python packages, which setuptools would otherwise look for
# in src/ (the C++ sources).
setup(ext_modules=[Extension("quorvel", sources=[])], cmdclass={"build_ext": CMakeBuild},
      packages=[], py_modules=[])

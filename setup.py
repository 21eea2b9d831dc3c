"""The package `quorvel` for pyproject.toml's setuptools backend: its Python files from
src/python/quorvel, its compiled part `quorvel._quorvel` built by the project's own CMake (the
target quorvel_module): no second build description to keep in step."""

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
        built = build / "python" / "quorvel"
        shutil.copyfile(next(built.glob("_quorvel.*" + os.path.splitext(target.name)[1])), target)


# The one package, from src/python/quorvel (not the C++ sources that setuptools would otherwise
# look through in src/), with its type stubs.
setup(ext_modules=[Extension("quorvel._quorvel", sources=[])], cmdclass={"build_ext": CMakeBuild},
      packages=["quorvel"], package_dir={"quorvel": "src/python/quorvel"},
      package_data={"quorvel": ["__init__.pyi", "py.typed"]}, py_modules=[])

"""Builds the Python package: the Python layer as it is, and the compiled
core and the module file by CMake, both placed inside the package, where
the core looks for the module first.

NORVANE_BUILD_DIR names a CMake build tree that has built them already
(the test suite's): its files are taken as they are, without building.
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version `norvane --version` prints: CMake's project version."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt: no project VERSION")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = os.environ.get("NORVANE_BUILD_DIR")
        if not tree:
            tree = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            cmake = shutil.which("cmake") or "cmake"
            subprocess.check_call([cmake, "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DNORVANE_BUILD_TESTS=OFF", "-DNORVANE_BUILD_BENCH=OFF",
                                   "-DNORVANE_BUILD_CLI=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
            subprocess.check_call([cmake, "--build", tree, "-j", os.environ.get("NORVANE_JOBS", "4"),
                                   "--target", "norvane_python", "norvane_wavelets"])
        core = glob.glob(os.path.join(tree, "python", "norvane", "_core*.so"))
        module = os.path.join(tree, "norvane_wavelets.so")
        if not core or not os.path.exists(module):
            raise RuntimeError(f"{tree}: no built _core or norvane_wavelets.so")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        shutil.copy2(core[0], self.get_ext_fullpath(ext.name))
        shutil.copy2(module, os.path.join(target, "norvane_wavelets.so"))


setup(
    version=project_version(),
    packages=["norvane"],
    package_dir={"norvane": "python/norvane"},
    package_data={"norvane": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("norvane._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
    zip_safe=False,
)

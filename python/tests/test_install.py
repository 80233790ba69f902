"""`cmake --install` puts the package in the prefix's Python directory, and
the installed package finds the module in the prefix, not in the build
tree; `pip install .` puts it, with its module, into a fresh venv, with
the version the command gives."""

import glob
import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("NORVANE_BUILD_DIR")
CMAKE = os.environ.get("NORVANE_CMAKE", "cmake")

PROBE = """
import numpy as np, norvane
g = norvane.Graph.from_chain("DWT frame=256 hop=1 window=none | IDWT")
x = np.linspace(-0.5, 0.5, 2000, dtype=np.float32)
y = g.render(x, 48000, align=True)
assert np.allclose(y, x, atol=1e-5)
print(norvane.__file__)
print(norvane.module_path())
help(norvane.Graph.render)
"""


@pytest.mark.skipif(not BUILD, reason="needs the build tree (run through CTest)")
def test_installed_package_uses_the_installed_module(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True)
    found = glob.glob(str(prefix / "lib" / "python3*" / "*-packages" / "norvane" / "__init__.py"))
    assert len(found) == 1
    site = os.path.dirname(os.path.dirname(found[0]))
    assert glob.glob(os.path.join(site, "norvane", "_core*.so"))
    assert os.path.exists(os.path.join(site, "norvane", "_core.pyi"))

    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "NORVANE_MODULE")}
    env["PYTHONPATH"] = site
    done = subprocess.run([sys.executable, "-c", PROBE], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    package, module, *help_text = done.stdout.splitlines()
    assert package.startswith(str(prefix))
    assert module.startswith(str(prefix)) and "/norvane/" in module
    assert any("Runs the graph over" in line for line in help_text)


@pytest.mark.skipif(not BUILD, reason="needs the build tree (run through CTest)")
@pytest.mark.parametrize("how", ["named module missing", "no module installed"])
def test_a_missing_module_is_os_error_on_first_use(tmp_path, how):
    prefix = tmp_path / "prefix"
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True)
    site = os.path.dirname(os.path.dirname(
        glob.glob(str(prefix / "lib" / "python3*" / "*-packages" / "norvane" / "__init__.py"))[0]))
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "NORVANE_MODULE")}
    env["PYTHONPATH"] = site
    if how == "named module missing":
        env["NORVANE_MODULE"] = str(tmp_path / "nowhere.so")
        expected = str(tmp_path / "nowhere.so") + ": no module file there (from NORVANE_MODULE)"
    else:
        for module in glob.glob(str(prefix / "lib" / "**" / "norvane_wavelets.so"), recursive=True):
            os.remove(module)
        expected = "cannot find the module norvane_wavelets.so; looked in:"
    probe = ("import norvane\n"  # importing needs no module; the first use does
             "try:\n    norvane.units()\nexcept OSError as e:\n    print(e)\n")
    done = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(expected)


VENV_PROBE = """
import importlib.metadata, sys
import numpy as np, norvane
g = norvane.Graph.from_chain("DWT frame=256 hop=1 window=none | IDWT")
x = np.linspace(-0.5, 0.5, 2000, dtype=np.float32)
assert np.allclose(g.render(x, 48000, align=True), x, atol=1e-5)
print(norvane.__file__)
print(norvane.module_path())
print(norvane.__version__, importlib.metadata.version("norvane"))
"""


@pytest.mark.skipif(not BUILD, reason="needs the build tree (run through CTest)")
def test_pip_installs_into_a_fresh_venv_offline(tmp_path, cli):
    venv = pytest.importorskip("venv")
    source = os.environ.get("NORVANE_SOURCE_DIR")
    # A copy of what the package is built from, so that the build's files
    # land in the copy rather than in the source tree; the build tree's core
    # and module stand in for CMake's build, which the suite has made.
    tree = tmp_path / "src"
    for name in ("setup.py", "pyproject.toml", "CMakeLists.txt", "docs/python.md"):
        os.makedirs(os.path.dirname(tree / name), exist_ok=True)
        shutil.copy(os.path.join(source, name), tree / name)
    shutil.copytree(os.path.join(source, "python", "norvane"), tree / "python" / "norvane")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "NORVANE_MODULE")}
    env["NORVANE_BUILD_DIR"] = BUILD
    where = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=False).create(where)
    python = str(where / "bin" / "python")
    # Debian's pip, seen through the system's packages, installs into the venv.
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(tree)],
                          env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    env.pop("NORVANE_BUILD_DIR")
    done = subprocess.run([python, "-c", VENV_PROBE], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    package, module, versions = done.stdout.splitlines()
    assert package.startswith(str(where)) and module.startswith(str(where))
    command = cli("--version").stdout.splitlines()[0].split()[-1]  # "norvane 0.1.0"
    assert versions.split() == [command, command]
    shown = subprocess.run([python, "-m", "pip", "show", "norvane"], env=env, capture_output=True, text=True)
    assert f"Version: {command}" in shown.stdout

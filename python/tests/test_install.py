"""`cmake --install` puts the package in the prefix's Python directory, and
the installed package finds the module in the prefix, not in the build
tree."""

import glob
import os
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

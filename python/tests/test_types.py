"""The package's types: mypy is clean on the package and on the examples
the documentation shows, the overloads type a render by what it returns,
and the compiled core's stub agrees with the core (stubtest)."""

import os
import re
import subprocess
import sys

import pytest

api = pytest.importorskip("mypy.api")

SOURCE = os.environ.get("NORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE_ROOT = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]


@pytest.fixture(scope="module")
def cache(tmp_path_factory):
    """One cache for the module's runs: NumPy's stubs are read once."""
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(cache, *args):
    env_path = os.environ.get("MYPYPATH")
    os.environ["MYPYPATH"] = PACKAGE_ROOT
    try:
        out, err, status = api.run(["--cache-dir", str(cache), "--ignore-missing-imports",
                                    "--no-error-summary", *args])
    finally:
        if env_path is None:
            os.environ.pop("MYPYPATH")
        else:
            os.environ["MYPYPATH"] = env_path
    return status, out + err


def test_the_package_is_clean(cache):
    status, text = mypy(cache, "-p", "norvane")
    assert status == 0, text


def test_the_documentations_examples_are_clean(tmp_path, cache):
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    assert blocks
    files = []
    for k, block in enumerate(blocks):
        path = tmp_path / f"example{k}.py"
        path.write_text(block)
        files.append(str(path))
    status, text = mypy(cache, *files)
    assert status == 0, text


TYPED = """
import numpy as np
import norvane
g = norvane.Graph.from_chain("DWT | IDWT")
x = np.zeros(100, np.float32)
y: np.ndarray = g.render(x, 48000)
r: norvane.RenderResult = g.render(x, 48000, outputs="all")
"""


def test_the_overloads_tell_an_array_from_a_render_result(tmp_path, cache):
    good = tmp_path / "good.py"
    good.write_text(TYPED)
    assert mypy(cache, str(good)) == (0, "")
    bad = tmp_path / "bad.py"
    bad.write_text(TYPED + "wrong: norvane.RenderResult = g.render(x, 48000)\n")
    status, text = mypy(cache, str(bad))
    assert status == 1 and "Incompatible types in assignment" in text


def test_the_cores_stub_matches_the_core():
    allowlist = os.path.join(SOURCE, "python", "stubtest-allowlist.txt")
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "norvane._core", "--allowlist", allowlist],
                          capture_output=True, text=True, env={**os.environ, "MYPYPATH": PACKAGE_ROOT})
    assert done.returncode == 0, done.stdout + done.stderr

"""The example scripts the documentation quotes still run, on small sizes."""

import ast
import glob
import importlib.util
import os
import re
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "examples")


def run(script, *args):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *map(str, args)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_scalogram_plot(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "plot.png"
    assert "frames before and after the threshold" in run("scalogram_plot.py", out)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_thread_speedup():
    assert "results equal" in run("thread_speedup.py", "--seconds", 0.5, "--repeat", 1)


def test_batch_throughput():
    pytest.importorskip("dask.distributed")
    assert "outputs equal" in run("batch_throughput.py", "--files", 4, "--seconds", 0.5, "--workers", 2)


DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def chains_in(source):
    """The chain texts a script or code block writes out: its string
    constants that start with a DWT (strings put together with f"..." are
    left to the scripts' own CHAIN, read by the caller)."""
    tree = ast.parse(source)
    parts = {id(part) for node in ast.walk(tree) if isinstance(node, ast.JoinedStr) for part in node.values}
    return [node.value for node in ast.walk(tree) if isinstance(node, ast.Constant) and id(node) not in parts
            and isinstance(node.value, str) and node.value.startswith("DWT ")]


def documented_chains():
    """(where, chain) for every chain of the examples and of the Python
    blocks of docs/python.md."""
    found = []
    for script in sorted(glob.glob(os.path.join(EXAMPLES, "*.py"))):
        name = os.path.basename(script)
        located = importlib.util.spec_from_file_location(name[:-3], script)
        if name == "scalogram_plot.py" and importlib.util.find_spec("matplotlib") is None:
            continue
        module = importlib.util.module_from_spec(located)
        located.loader.exec_module(module)  # the scripts do their work only under __main__
        texts = chains_in(open(script).read()) + [getattr(module, "CHAIN", "")]
        found += [(name, text) for text in texts if text.startswith("DWT ")]
    blocks = re.findall(r"```python\n(.*?)```", open(DOCS).read(), re.S)
    found += [(f"docs/python.md block {i + 1}", text) for i, block in enumerate(blocks) for text in chains_in(block)]
    return found


def test_every_documented_chain_keeps_the_level(cli):
    # What `norvane check` says of each DWT and the IDWT its frames reach:
    # a chain that is shown to users and changes the level before any unit
    # works (Hann windows at a quarter hop add to 1.5) teaches the fault.
    chains = documented_chains()
    assert any("thread_speedup" in where for where, _ in chains)
    pairs = 0
    for where, chain in chains:
        done = cli("check", "--chain", chain)
        # Every warning about a pair names it "DWT ... -> IDWT ...".
        assert "-> IDWT" not in done.stderr, f"{where}: {chain}: {done.stderr}"
        for line in done.stdout.splitlines():
            if "overlap-add gain" in line:
                pairs += 1
                assert "overlap-add gain 1, the input's level" in line, f"{where}: {chain}: {line}"
    assert pairs > 0

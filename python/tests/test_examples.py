"""The example scripts the documentation quotes still run, on small sizes."""

import os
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

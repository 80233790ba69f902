"""Work on several threads at once gives what it gives on one. The speed of
four threads against one is measured by python/examples/thread_speedup.py,
not asserted here: timing depends on the machine and its load."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import norvane
from conftest import signal

RATE = 48000
CHAIN = "DWT frame=1024 hop=0.25 window=hann wavelet=daub8 | WT_SoftThreshold threshold=0.02 | IDWT"
x = signal(24000, channels=2, seed=11).astype(np.float32)

# name, the work, run with the seed of its thread's input
JOBS = [
    ("render", lambda v: norvane.Graph.from_chain(CHAIN).render(v, RATE, align=True)),
    ("denoise", lambda v: norvane.denoise(v, RATE)),
    ("onsets", lambda v: norvane.onsets(v, RATE)),
    ("scalogram", lambda v: norvane.scalogram(v[:, 0], RATE, CHAIN, "WT_SoftThreshold")),
    ("stream", lambda v: norvane.Graph.from_chain(CHAIN).stream(RATE, channels=2).process(v)),
]


@pytest.mark.parametrize("name,job", JOBS, ids=[j[0] for j in JOBS])
def test_four_threads_at_once_equal_one_after_another(name, job):
    inputs = [np.roll(x, 977 * k, axis=0) for k in range(4)]
    alone = [job(v) for v in inputs]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(job, inputs))
    for a, b in zip(alone, together):
        assert np.array_equal(a, b)


def test_a_refused_unit_on_one_thread_leaves_the_others_alone():
    # The module's messages while a graph is built are collected per
    # thread, so a refusal is reported on its own thread only.
    bad = norvane.Graph.from_chain("DWT frame=96 window=none | IDWT")
    good = norvane.Graph.from_chain(CHAIN)
    expected = good.render(x, RATE)

    def job(k):
        if k % 2:
            with pytest.raises(ValueError, match="the module refused it"):
                bad.render(x, RATE)
            return None
        return good.render(x, RATE)

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(job, range(16)))
    for r in results[::2]:
        assert np.array_equal(r, expected)


def test_one_stream_shared_by_threads_stays_one_timeline():
    # Each call runs whole under the stream's lock: blocks from two threads
    # interleave but are never torn, so the output is some order of whole
    # blocks; with identical blocks every order gives one render.
    g = norvane.Graph.from_chain(CHAIN)
    block = x[:640, 0].copy()
    shared = g.stream(RATE)
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda _: shared.process(block), range(40)))
    alone = g.stream(RATE)
    for _ in range(40):
        alone.process(block)
    assert np.array_equal(shared.process(block), alone.process(block))


def test_first_calls_on_many_threads_load_the_module_once():
    # A fresh interpreter, so that the module is not loaded yet: the first
    # calls of a pool all try to load it at once, with the GIL released.
    import subprocess
    import sys

    probe = (
        "import numpy as np, norvane\n"
        "from concurrent.futures import ThreadPoolExecutor\n"
        "x = np.random.default_rng(0).standard_normal(20000).astype(np.float32)\n"
        "with ThreadPoolExecutor(8) as pool:\n"
        "    print(sorted(set(map(len, pool.map(lambda _: norvane.onsets(x, 48000), range(8))))))\n"
    )
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "[1]"

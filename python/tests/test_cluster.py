"""norvane.batch on a real cluster: a scheduler and worker processes of
their own, over TCP on the loopback address, as on several machines. The
workers run in another directory than the caller; one is killed in the
middle of a batch; one file kills its worker every time; a worker without
a usable module is refused by name. Every wait is for a state, with a
generous limit, so a slow or loaded machine only takes longer."""

import os
import shutil
import signal as signals
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import norvane
from norvane import batch
from conftest import signal, write_wav

distributed = pytest.importorskip("dask.distributed")
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

DASK = shutil.which("dask") or "/usr/bin/dask"
CHAIN = "DWT frame=512 hop=0.25 window=hann | WT_SoftThreshold threshold=0.02 | IDWT"
HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 180  # seconds for any state to be reached


def wait_for(what, check, limit=LIMIT):
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"not reached in {limit} s: {what}")
        time.sleep(0.05)


def start(args, cwd, **env):
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]),
                   "DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES": "1", **env}
    return subprocess.Popen([DASK, *args], cwd=cwd, env=environment, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def stop(process):
    try:
        os.killpg(process.pid, signals.SIGKILL)  # the process and the workers it started
    except ProcessLookupError:
        pass
    process.wait(timeout=60)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    if not os.path.exists(DASK):
        pytest.skip("the dask command is not installed")
    home = tmp_path_factory.mktemp("cluster")
    elsewhere = home / "workers"
    elsewhere.mkdir()
    file = str(home / "scheduler.json")
    started = [start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                      "--scheduler-file", file], home)]
    try:
        wait_for("the scheduler's file", lambda: os.path.exists(file))
        started.append(start(["worker", "--scheduler-file", file, "--nworkers", "2", "--nthreads", "1",
                              "--no-dashboard"], elsewhere))
        client = distributed.Client(scheduler_file=file, timeout=LIMIT)
        client.wait_for_workers(2, timeout=LIMIT)
        yield client, file, home, elsewhere, started
        client.close()
    finally:
        for process in reversed(started):
            stop(process)


def corpus(folder, count, seed):
    folder.mkdir(exist_ok=True)
    names = []
    for k in range(count):
        x = signal(24000 + 2000 * k, channels=1 + k % 2, seed=seed + k)
        write_wav(folder / f"take{k}.wav", np.round(x * 30000).astype(np.int16))
        names.append(f"take{k}.wav")
    return names


def _onsets_unless_killer(path, settings):
    if path.endswith("killer.wav"):
        os._exit(1)  # as a crash in a library would end the worker
    return batch._onsets_one(path, settings)


def test_relative_paths_are_the_callers(cluster, monkeypatch):
    client, _, home, elsewhere, _ = cluster
    names = corpus(home / "in", 4, seed=0)
    corpus(elsewhere / "in", 4, seed=50)  # other files under the same names where the workers run
    monkeypatch.chdir(home)
    relative = [os.path.join("in", n) for n in names]
    results = batch.denoise_files(relative, "out", client=client)
    assert [r.error for r in results] == [None] * 4
    for name, r in zip(names, results):
        assert r.output == str(home / "out" / name)
        x, rate = norvane.read(home / "in" / name)
        y, _ = norvane.read(r.output)
        expected = norvane.denoise(x, rate)
        assert np.array_equal(y, norvane.read(write_like(home, name, expected, rate))[0])
    assert not (elsewhere / "out").exists()
    # A noise profile named by a relative path is the caller's file too,
    # not the one of that name where the workers run.
    profiled = batch.denoise_files(relative, "profiled", client=client, profile=relative[0])
    assert [r.error for r in profiled] == [None] * 4
    for name, r in zip(names, profiled):
        x, rate = norvane.read(home / "in" / name)
        expected = norvane.denoise(x, rate, profile=str(home / "in" / names[0]))
        assert np.array_equal(norvane.read(r.output)[0], norvane.read(write_like(home, name, expected, rate))[0])


def write_like(home, name, y, rate):
    """What the command writes for a 16-bit input: 16-bit samples."""
    path = home / f"expected-{name}"
    norvane.write(path, y, rate, bits=16)
    return path


def test_a_worker_killed_mid_batch_costs_only_recomputation(cluster, tmp_path):
    client = cluster[0]
    names = corpus(tmp_path / "in", 12, seed=100)
    paths = [str(tmp_path / "in" / n) for n in names]
    graph = norvane.Graph.from_chain(CHAIN)
    pids = list(client.run(os.getpid).values())
    first = threading.Event()
    out = {}

    def progress(done, total):
        first.set()

    runner = threading.Thread(target=lambda: out.update(results=batch.render_files(
        paths, graph, tmp_path / "out", client=client, progress=progress)))
    runner.start()
    assert first.wait(LIMIT)
    os.kill(pids[0], signals.SIGKILL)  # its nanny starts another
    runner.join(LIMIT * 2)
    results = out["results"]
    assert [r.error for r in results] == [None] * len(paths)
    for p, r in zip(paths, results):
        x, rate = norvane.read(p)
        assert np.array_equal(norvane.read(r.output)[0],
                              norvane.read(write_like(tmp_path, os.path.basename(p), graph.render(x, rate), rate))[0])
    client.wait_for_workers(2, timeout=LIMIT)


def test_a_file_that_kills_its_worker_is_its_own_result(cluster, tmp_path):
    client = cluster[0]
    names = corpus(tmp_path, 5, seed=200)
    paths = [str(tmp_path / n) for n in names]
    shutil.copy(paths[0], tmp_path / "killer.wav")
    paths.insert(2, str(tmp_path / "killer.wav"))
    results = batch.run(_onsets_unless_killer, [(p, {}) for p in paths], client=client)
    assert len(results) == len(paths)
    assert results[2].path == paths[2] and results[2].error.startswith("KilledWorker")
    for p, r in zip(paths[:2] + paths[3:], results[:2] + results[3:]):
        x, rate = norvane.read(p)
        assert r.ok and r.onsets == [float(t) for t in norvane.onsets(x, rate)]
    client.wait_for_workers(2, timeout=LIMIT)


def _onsets_or_wait(path, release):
    while path.endswith("stuck.wav") and not os.path.exists(release):
        time.sleep(0.05)
    return batch._onsets_one(path, {})


def test_a_timeout_gives_the_finished_results_and_marks_the_rest(cluster, tmp_path):
    client = cluster[0]
    names = corpus(tmp_path, 2, seed=400)
    paths = [str(tmp_path / n) for n in names]
    shutil.copy(paths[0], tmp_path / "stuck.wav")
    paths.append(str(tmp_path / "stuck.wav"))
    release = str(tmp_path / "release")
    seen = []
    try:
        # The limit passes while the stuck file waits; the others are done
        # long before it on any machine that reaches it at all.
        results = batch.run(_onsets_or_wait, [(p, release) for p in paths], client=client, timeout=20,
                            progress=lambda done, total: seen.append((done, total)))
    finally:
        open(release, "w").close()
    assert [r.path for r in results] == paths
    assert results[2].error == "TimeoutError: not done within 20 s"
    assert all(r.ok for r in results[:2]) and seen[-1] == (2, 3)


def test_a_worker_without_a_module_is_named_before_anything_runs(cluster, tmp_path):
    client, file, _, elsewhere, started = cluster
    broken = start(["worker", "--scheduler-file", file, "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
                    "--name", "without-module"], elsewhere, NORVANE_MODULE=str(tmp_path / "nowhere.so"))
    started.append(broken)
    client.wait_for_workers(3, timeout=LIMIT)
    names = corpus(tmp_path / "in", 2, seed=300)
    with pytest.raises(RuntimeError, match=r"cannot run on 1 of 3 workers: worker tcp://.*nowhere\.so"):
        batch.onsets_files([tmp_path / "in" / n for n in names], client=client)
    assert not (tmp_path / "out").exists()

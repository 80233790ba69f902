"""norvane.batch on a local Dask cluster of two worker processes gives what a
plain loop in this process gives, and a file that fails is reported without
stopping the others."""

import os

import numpy as np
import pytest

import norvane
from norvane import batch
from conftest import read_wav, signal, write_wav

distributed = pytest.importorskip("dask.distributed")

# The scheduler's event loop uses a call that tornado deprecates.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

CHAIN = "DWT frame=512 hop=0.25 window=hann wavelet=daub8 | WT_SoftThreshold threshold=0.02 | IDWT"


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Five short files of one or two channels, and one that is not audio."""
    folder = tmp_path_factory.mktemp("corpus")
    paths = []
    for k in range(5):
        x = signal(12000 + 3000 * k, channels=1 + k % 2, seed=k).astype(np.float32)
        path = str(folder / f"take{k}.wav")
        norvane.write(path, x, 48000)
        paths.append(path)
    broken = folder / "broken.wav"
    broken.write_text("not a sound file")
    paths.insert(2, str(broken))
    return paths


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, host="127.0.0.1")
    with cluster, distributed.Client(cluster) as c:
        yield c


def check_failure(results, paths):
    assert [r.path for r in results] == paths
    failed = [r for r in results if not r.ok]
    assert [r.path for r in failed] == [paths[2]], [r.error for r in failed]
    assert failed[0].error.startswith("ValueError: " + paths[2] + ": cannot read it as audio")


def test_a_bag_without_a_cluster_gives_the_same(corpus):
    # Before the cluster starts (a bag beside an active client draws a
    # warning). The threads scheduler keeps it quick; the tasks are the
    # cluster's.
    results = batch.onsets_files(corpus, scheduler="threads")
    check_failure(results, corpus)
    assert results[0].onsets == list(norvane.onsets(*norvane.read(corpus[0])))


def test_onsets_on_the_cluster_equal_a_loop(client, corpus):
    results = batch.onsets_files(corpus, client=client)
    check_failure(results, corpus)
    for r in results:
        if r.ok:
            x, rate = norvane.read(r.path)
            assert r.onsets == list(norvane.onsets(x, rate))
            assert r.summary["onsets"] == len(r.onsets)
            assert r.summary["frames"] == len(x)


@pytest.mark.parametrize("how", ["denoise", "render"])
def test_files_written_by_the_workers_equal_a_loop(client, corpus, tmp_path, how):
    out = tmp_path / how
    if how == "denoise":
        results = batch.denoise_files(corpus, out, client=client, strength=1.5)
        loop = lambda x, rate: norvane.denoise(x, rate, strength=1.5)
    else:
        graph = norvane.Graph.from_chain(CHAIN)
        results = batch.render_files(corpus, graph, out, align=True, client=client)
        loop = lambda x, rate: graph.render(x, rate, align=True)
    check_failure(results, corpus)
    for r in results:
        if r.ok:
            x, rate = norvane.read(r.path)
            written, written_rate = norvane.read(r.output)
            assert written_rate == rate
            assert np.array_equal(written, loop(x, rate))
            assert r.summary["output_peak"] == pytest.approx(float(np.abs(written).max()))
    assert sorted(os.listdir(out)) == sorted(os.path.basename(r.output) for r in results if r.ok)


def test_two_inputs_of_one_name_are_refused_before_any_work(tmp_path):
    with pytest.raises(ValueError, match="would both write"):
        batch.denoise_files(["a/take.wav", "b/take.wav"], tmp_path / "out", scheduler="sync")


def test_a_truncated_file_is_done_with_the_commands_warning(tmp_path):
    path = tmp_path / "cut.wav"
    write_wav(path, np.round(signal(9000) * 30000).astype(np.int16))
    data = path.read_bytes()
    path.write_bytes(data[:len(data) - 1000])
    result, = batch.denoise_files([path], tmp_path / "out", scheduler="sync")
    assert result.ok and any("ends before its header says" in w for w in result.warnings)
    assert norvane.read(result.output)[0].dtype == np.float32
    assert read_wav(result.output).dtype == np.int16  # 16-bit in, 16-bit out

"""Batches of sound files through norvane on Dask: one process or a cluster.

Each file is one task. The task reads the file, processes it and writes its
output where the worker runs, so only paths and small summaries travel
between the machines: the files must be on storage every worker sees under
the same paths (NFS, a cluster file system, a mounted bucket). A file that
fails (not audio, unwritable output, bad settings for it) gives a
:class:`FileResult` with ``error`` set; the other files go on.

    from dask.distributed import Client
    from norvane import batch

    client = Client("tcp://scheduler:8786")      # or Client(LocalCluster(...))
    results = batch.denoise_files(paths, "cleaned/", client=client, strength=1.2)
    failed = [r for r in results if not r.ok]

Without ``client`` the tasks run through ``dask.bag`` on the scheduler named
by ``scheduler`` (``"processes"``, ``"threads"``, ``"sync"``; default: Dask's
own choice for bags, processes). The results come back in the order of
``paths``.

Worker processes (the default here, and a ``LocalCluster``'s) are started
by "spawn" and import the calling script again, so a script makes its
calls under ``if __name__ == "__main__":``; otherwise each worker starts
workers of its own and the run fails. Threads (``scheduler="threads"``)
need no guard and run in parallel too, as the package releases the GIL.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import numpy as np

import norvane

__all__ = ["FileResult", "denoise_files", "onsets_files", "render_files", "run", "output_paths"]

PathLike = Union[str, os.PathLike]


@dataclass
class FileResult:
    """The outcome of one file.

    ``output``: the file written (denoise, render), ``onsets``: the onset
    times in seconds (onsets), ``summary``: frames, channels, sample rate,
    seconds and the peak and RMS levels of the input and of the output;
    ``error``: "ValueError: message" (or another exception's name) when the
    file failed, None when it succeeded.
    """

    path: str
    output: Optional[str] = None
    onsets: Optional[List[float]] = None
    summary: Dict[str, Any] = field(default_factory=dict)
    error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.error is None


def _levels(prefix: str, x: np.ndarray) -> Dict[str, Any]:
    if x.size == 0:
        return {f"{prefix}_peak": 0.0, f"{prefix}_rms": 0.0}
    x = np.asarray(x, dtype=np.float64)
    return {f"{prefix}_peak": float(np.max(np.abs(x))), f"{prefix}_rms": float(np.sqrt(np.mean(x * x)))}


def _describe(x: np.ndarray, rate: float) -> Dict[str, Any]:
    frames = int(x.shape[0])
    return {
        "frames": frames,
        "channels": 1 if x.ndim == 1 else int(x.shape[1]),
        "sample_rate": float(rate),
        "seconds": frames / rate,
        **_levels("input", x),
    }


class _Guarded:
    """A task whose exception, for one file, becomes that file's result.
    A class rather than a closure, so that plain pickle sends it too."""

    def __init__(self, task: Callable[..., FileResult]):
        self.task = task

    def __call__(self, path: str, *args: Any) -> FileResult:
        try:
            return self.task(path, *args)
        except Exception as e:  # every failure of one file stays with that file
            return FileResult(path=path, error=f"{type(e).__name__}: {e}")


def _denoise_one(path: str, output: str, settings: Dict[str, Any]) -> FileResult:
    x, rate = norvane.read(path)
    y = norvane.denoise(x, rate, **settings)
    norvane.write(output, y, rate)
    return FileResult(path=path, output=output, summary={**_describe(x, rate), **_levels("output", y)})


def _onsets_one(path: str, settings: Dict[str, Any]) -> FileResult:
    x, rate = norvane.read(path)
    times = norvane.onsets(x, rate, **settings)
    return FileResult(path=path, onsets=[float(t) for t in times],
                      summary={**_describe(x, rate), "onsets": int(len(times))})


def _render_one(path: str, output: str, graph: "norvane.Graph", align: bool) -> FileResult:
    x, rate = norvane.read(path)
    y = graph.render(x, rate, align=align)
    norvane.write(output, y, rate)
    return FileResult(path=path, output=output, summary={**_describe(x, rate), **_levels("output", y)})


def run(task: Callable[..., FileResult], jobs: Sequence[tuple], *, client: Any = None,
        scheduler: Optional[str] = None) -> List[FileResult]:
    """Runs ``task(*job)`` for every job (its first item the input path),
    on the Dask ``client`` when given, else through a ``dask.bag``. Failures
    of one job are caught and reported in its result; the results come back
    in the order of ``jobs``."""
    guarded = _Guarded(task)
    jobs = [tuple(job) for job in jobs]
    if not jobs:
        return []
    if client is not None:
        futures = client.map(guarded, *zip(*jobs), pure=False)
        return client.gather(futures)
    import dask.bag

    bag = dask.bag.from_sequence(jobs, npartitions=len(jobs))
    return list(bag.starmap(guarded).compute(scheduler=scheduler))


def output_paths(paths: Sequence[PathLike], out_dir: PathLike, suffix: str = "", extension: str = ".wav") -> List[str]:
    """Where each input's output goes: ``out_dir/<name><suffix><extension>``.
    ValueError when two inputs would write the same file."""
    outputs = []
    seen: Dict[str, str] = {}
    for p in map(os.fspath, paths):
        stem = os.path.splitext(os.path.basename(p))[0]
        out = os.path.join(os.fspath(out_dir), stem + suffix + extension)
        if out in seen:
            raise ValueError(f"{p} and {seen[out]} would both write {out}; give the files distinct names")
        seen[out] = p
        outputs.append(out)
    return outputs


def denoise_files(paths: Sequence[PathLike], out_dir: PathLike, *, client: Any = None,
                  scheduler: Optional[str] = None, suffix: str = "", extension: str = ".wav",
                  **settings: Any) -> List[FileResult]:
    """:func:`norvane.denoise` over every file, each written to ``out_dir``
    (see :func:`output_paths`); ``settings`` are denoise's keywords
    (strength, wavelet, frame, hop, align). ``out_dir`` is created if
    needed, where the caller runs (it must be the shared directory the
    workers see)."""
    outs = output_paths(paths, out_dir, suffix, extension)
    os.makedirs(out_dir, exist_ok=True)
    return run(_denoise_one, [(os.fspath(p), o, settings) for p, o in zip(paths, outs)], client=client,
               scheduler=scheduler)


def onsets_files(paths: Sequence[PathLike], *, client: Any = None, scheduler: Optional[str] = None,
                 **settings: Any) -> List[FileResult]:
    """:func:`norvane.onsets` over every file; each result's ``onsets``
    holds the times in seconds. ``settings`` are onsets' keywords."""
    return run(_onsets_one, [(os.fspath(p), settings) for p in paths], client=client, scheduler=scheduler)


def render_files(paths: Sequence[PathLike], graph: "norvane.Graph", out_dir: PathLike, *, align: bool = False,
                 client: Any = None, scheduler: Optional[str] = None, suffix: str = "",
                 extension: str = ".wav") -> List[FileResult]:
    """``graph.render`` over every file, each written to ``out_dir``. The
    graph travels to the workers as its file path, chain text or dict: a
    graph file must be readable where they run."""
    outs = output_paths(paths, out_dir, suffix, extension)
    os.makedirs(out_dir, exist_ok=True)
    return run(_render_one, [(os.fspath(p), o, graph, align) for p, o in zip(paths, outs)], client=client,
               scheduler=scheduler)

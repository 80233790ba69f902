"""Batches of sound files through norvane on Dask: one process or a cluster.

Each file is one task. The task reads the file, processes it and writes its
output where the worker runs, so only paths and small summaries travel
between the machines: the files must be on storage every worker sees under
the same paths (NFS, a cluster file system, a mounted bucket). Relative
paths are made absolute where the caller runs, before they are sent: a
worker started in another directory reads and writes the same files. A
file that fails (not audio, unwritable output, bad settings for it, a
worker lost while it ran, no result within ``timeout``) gives a
:class:`FileResult` with ``error`` set; the other files go on, and a batch
always returns one result per file.

    from dask.distributed import Client
    from norvane import batch

    client = Client("tcp://scheduler:8786")      # or Client(LocalCluster(...))
    results = batch.denoise_files(paths, "cleaned/", client=client, strength=1.2)
    failed = [r for r in results if not r.ok]

Without ``client`` the tasks run through ``dask.bag`` on the scheduler named
by ``scheduler`` (``"processes"``, ``"threads"``, ``"sync"``; default: Dask's
own choice for bags, processes). The results come back in the order of
``paths``.

With a client, every worker is asked once, before the batch, whether it
imports the package and loads the module; a worker that does not is named
in a RuntimeError, and nothing runs.

Worker processes (the default here, and a ``LocalCluster``'s) are started
by "spawn" and import the calling script again, so a script makes its
calls under ``if __name__ == "__main__":``; otherwise each worker starts
workers of its own and the run fails. Threads (``scheduler="threads"``)
need no guard and run in parallel too, as the package releases the GIL.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import numpy as np

import norvane
from norvane import _io

__all__ = ["FileResult", "denoise_files", "onsets_files", "render_files", "run", "output_paths"]

PathLike = Union[str, os.PathLike]
Progress = Callable[[int, int], None]


@dataclass
class FileResult:
    """The outcome of one file.

    ``output``: the file written (denoise, render), ``onsets``: the onset
    times in seconds (onsets), ``summary``: frames, channels, sample rate,
    seconds and the peak and RMS levels of the input and of the output;
    ``warnings``: what the command would warn about (a file shorter than
    its header says, samples clipped); ``error``: "ValueError: message" (or
    another exception's name: "KilledWorker: ..." for a file whose worker
    died, "TimeoutError: ..." for one not done in time) when the file
    failed, None when it succeeded.
    """

    path: str
    output: Optional[str] = None
    onsets: Optional[List[float]] = None
    summary: Dict[str, Any] = field(default_factory=dict)
    error: Optional[str] = None
    warnings: List[str] = field(default_factory=list)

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
        "sample_rate": rate,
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


def _write_options(settings: Dict[str, Any]) -> Dict[str, Any]:
    return {"type": settings.pop("type", None), "bits": settings.pop("bits", None)}


def _denoise_one(path: str, output: str, settings: Dict[str, Any]) -> FileResult:
    settings = dict(settings)
    out = _write_options(settings)
    told: List[str] = []
    x, rate, like = _io._read(path, collect=told)
    y = norvane.denoise(x, rate, **settings)
    _io._write(output, y, rate, out["type"], out["bits"], like, collect=told)
    return FileResult(path=path, output=output, summary={**_describe(x, rate), **_levels("output", y)},
                      warnings=told)


def _task_threads() -> Optional[int]:
    """On a Dask worker, one thread per task: the worker's own threads
    (``--nthreads``) already run that many tasks side by side."""
    try:
        from distributed import get_worker

        get_worker()
        return 1
    except (ImportError, ValueError):
        return None


def _onsets_one(path: str, settings: Dict[str, Any]) -> FileResult:
    told: List[str] = []
    x, rate, _ = _io._read(path, collect=told)
    if settings.get("threads") is None:
        settings = {**settings, "threads": _task_threads()}
    times = norvane.onsets(x, rate, **settings)
    return FileResult(path=path, onsets=[float(t) for t in times],
                      summary={**_describe(x, rate), "onsets": int(len(times))}, warnings=told)


def _render_one(path: str, output: str, graph: "norvane.Graph", align: bool,
                settings: Optional[Dict[str, Any]] = None) -> FileResult:
    settings = dict(settings or {})
    out = _write_options(settings)
    told: List[str] = []
    x, rate, like = _io._read(path, collect=told)
    y = graph.render(x, rate, align=align, **settings)
    _io._write(output, y, rate, out["type"], out["bits"], like, collect=told)
    return FileResult(path=path, output=output, summary={**_describe(x, rate), **_levels("output", y)},
                      warnings=told)


def _check_worker() -> Optional[str]:
    """On a worker: None if it imports norvane and loads the module, else
    what went wrong."""
    try:
        import norvane as package

        package.units()
        return None
    except Exception as e:  # reported with the worker's address
        return f"{type(e).__name__}: {e}"


def _check_workers(client: Any) -> None:
    answers = client.run(_check_worker)
    if not answers:
        raise RuntimeError("the Dask cluster has no workers")
    bad = {worker: problem for worker, problem in answers.items() if problem is not None}
    if bad:
        lines = "; ".join(f"worker {w}: {p}" for w, p in sorted(bad.items()))
        raise RuntimeError(f"norvane cannot run on {len(bad)} of {len(answers)} workers: {lines}")


def _gather(client: Any, guarded: _Guarded, jobs: List[tuple], deadline: Optional[float],
            progress: Callable[[FileResult], None]) -> List[Optional[FileResult]]:
    """Each job's result, fetched as soon as it is done (a result left on a
    worker would be lost with it), or None for a job not done by
    ``deadline``."""
    from distributed import wait

    futures = client.map(guarded, *zip(*jobs), pure=False)
    results: List[Optional[FileResult]] = [None] * len(jobs)
    pending = dict(zip(futures, range(len(jobs))))
    while pending:
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            break
        try:
            done = wait(list(pending), timeout=left, return_when="FIRST_COMPLETED").done
        except TimeoutError:
            break
        for future in done:
            i = pending.pop(future)
            if future.status == "finished":
                results[i] = future.result()
            elif future.status == "error":  # its worker died under it (KilledWorker), or it could not start
                error = future.exception()
                results[i] = FileResult(path=jobs[i][0], error=f"{type(error).__name__}: {error}")
            else:  # lost with a worker before it was fetched: Dask runs it again
                pending[future] = i
                continue
            progress(results[i])  # type: ignore[arg-type]  # set just above on every path
    for future in pending:
        future.cancel()
    return results


def _on_client(client: Any, guarded: _Guarded, jobs: List[tuple], timeout: Optional[float],
               progress: Optional[Progress]) -> List[FileResult]:
    _check_workers(client)
    deadline = None if timeout is None else time.monotonic() + timeout
    count = [0]

    def killed(result: Optional[FileResult]) -> bool:
        return result is not None and (result.error or "").startswith("KilledWorker")

    def one_more(result: FileResult) -> None:
        if killed(result) and not again:
            return  # told once it has run again
        count[0] += 1
        if progress is not None:
            progress(count[0], len(jobs))

    again = False
    results = _gather(client, guarded, jobs, deadline, one_more)
    # Dask blames every task a dying worker held, not only the one that
    # killed it: each such file runs again alone, where only it is to blame.
    again = True
    for i in [i for i, r in enumerate(results) if killed(r)]:
        results[i] = _gather(client, guarded, [jobs[i]], deadline, one_more)[0]
    return [r if r is not None else FileResult(path=job[0], error=f"TimeoutError: not done within {timeout:g} s")
            for r, job in zip(results, jobs)]


def run(task: Callable[..., FileResult], jobs: Sequence[tuple], *, client: Any = None,
        scheduler: Optional[str] = None, timeout: Optional[float] = None,
        progress: Optional[Progress] = None) -> List[FileResult]:
    """Runs ``task(*job)`` for every job (its first item the input path),
    on the Dask ``client`` when given, else through a ``dask.bag``. Failures
    of one job are caught and reported in its result; the results come back
    in the order of ``jobs``, one per job.

    With a client: ``timeout`` (seconds) ends the wait, giving the finished
    results and a TimeoutError for the rest (their tasks cancelled);
    ``progress(done, total)`` is called as results arrive. Through a bag,
    Dask's own ``dask.diagnostics.ProgressBar`` shows progress."""
    guarded = _Guarded(task)
    jobs = [tuple(job) for job in jobs]
    if not jobs:
        return []
    if client is not None:
        return _on_client(client, guarded, jobs, timeout, progress)
    import dask.bag

    bag = dask.bag.from_sequence(jobs, npartitions=len(jobs))
    return list(bag.starmap(guarded).compute(scheduler=scheduler))


def _absolute(paths: Sequence[PathLike]) -> List[str]:
    return [os.path.abspath(os.fspath(p)) for p in paths]


def output_paths(paths: Sequence[PathLike], out_dir: PathLike, suffix: str = "", extension: str = ".wav") -> List[str]:
    """Where each input's output goes: ``out_dir/<name><suffix><extension>``,
    absolute. ValueError when two inputs would write the same file."""
    outputs = []
    seen: Dict[str, str] = {}
    for p in [os.fspath(p) for p in paths]:
        stem = os.path.splitext(os.path.basename(p))[0]
        out = os.path.join(os.path.abspath(os.fspath(out_dir)), stem + suffix + extension)
        if out in seen:
            raise ValueError(f"{p} and {seen[out]} would both write {out}; give the files distinct names")
        seen[out] = p
        outputs.append(out)
    return outputs


def denoise_files(paths: Sequence[PathLike], out_dir: PathLike, *, client: Any = None,
                  scheduler: Optional[str] = None, suffix: str = "", extension: str = ".wav",
                  type: Optional[str] = None, bits: Union[None, int, str] = None,
                  timeout: Optional[float] = None, progress: Optional[Progress] = None,
                  **settings: Any) -> List[FileResult]:
    """:func:`norvane.denoise` over every file, each written to ``out_dir``
    (see :func:`output_paths`); ``settings`` are denoise's keywords
    (strength, wavelet, frame, hop, align, fixed, causal, profile, ...; a
    ``profile`` path is made absolute here, as the inputs are, and a
    ``profile_from`` stretch is taken from each file). Each output has its input's
    sample type (16-bit in, 16-bit out) unless ``bits`` (16, 24, 32,
    "float") or ``type`` says otherwise, as the command writes. ``out_dir``
    is created if needed, where the caller runs (it must be the shared
    directory the workers see). ``timeout`` and ``progress`` as for
    :func:`run`."""
    outs = output_paths(paths, out_dir, suffix, extension)
    os.makedirs(os.path.abspath(os.fspath(out_dir)), exist_ok=True)
    settings = {**settings, "type": type, "bits": bits}
    if isinstance(settings.get("profile"), (str, os.PathLike)):
        settings["profile"] = os.path.abspath(os.fspath(settings["profile"]))
    return run(_denoise_one, [(p, o, settings) for p, o in zip(_absolute(paths), outs)], client=client,
               scheduler=scheduler, timeout=timeout, progress=progress)


def onsets_files(paths: Sequence[PathLike], *, client: Any = None, scheduler: Optional[str] = None,
                 timeout: Optional[float] = None, progress: Optional[Progress] = None,
                 **settings: Any) -> List[FileResult]:
    """:func:`norvane.onsets` over every file; each result's ``onsets``
    holds the times in seconds. ``settings`` are onsets' keywords; without
    ``threads``, a task on a Dask worker measures on one thread, since the
    worker's threads already run that many files at once."""
    return run(_onsets_one, [(p, settings) for p in _absolute(paths)], client=client, scheduler=scheduler,
               timeout=timeout, progress=progress)


def render_files(paths: Sequence[PathLike], graph: "norvane.Graph", out_dir: PathLike, *, align: bool = False,
                 client: Any = None, scheduler: Optional[str] = None, suffix: str = "",
                 extension: str = ".wav", type: Optional[str] = None, bits: Union[None, int, str] = None,
                 per_channel: bool = False, timeout: Optional[float] = None,
                 progress: Optional[Progress] = None) -> List[FileResult]:
    """``graph.render`` over every file, each written to ``out_dir`` in its
    input's sample type unless ``bits`` or ``type`` says otherwise. The
    graph travels to the workers by its content (a graph file's text, the
    chain, the dict), never by its path."""
    outs = output_paths(paths, out_dir, suffix, extension)
    os.makedirs(os.path.abspath(os.fspath(out_dir)), exist_ok=True)
    settings = {"type": type, "bits": bits, "per_channel": per_channel}
    return run(_render_one, [(p, o, graph, align, settings) for p, o in zip(_absolute(paths), outs)],
               client=client, scheduler=scheduler, timeout=timeout, progress=progress)

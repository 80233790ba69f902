"""Graphs: made from a file, a dict or a chain, and rendered over arrays."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Literal, Optional, Tuple, Union, overload

import numpy as np

from . import _checks, _core
from ._stream import Stream

UnitIds = Union[List[str], Tuple[str, ...]]


@dataclass
class RenderResult:
    """What ``Graph.render(..., outputs="all")`` returns.

    ``audio``: the output channels, as ``render`` returns them.
    ``control``: for every unit of the graph (by id), the first sample of its
    output 0 after each block, one value per block: a detector's measure, or a
    chain value (the buffer number in blocks with a new frame, -1 otherwise).
    ``block_size`` and ``sample_rate`` place the blocks in time
    (:attr:`block_times`).
    """

    audio: np.ndarray
    control: Dict[str, np.ndarray]
    block_size: int
    sample_rate: float
    latency: int = 0  # samples removed from the start of audio (align=True)

    @property
    def block_times(self) -> np.ndarray:
        """The start of each block in seconds, for plotting ``control``."""
        blocks = len(next(iter(self.control.values()))) if self.control else 0
        return np.arange(blocks) * (self.block_size / self.sample_rate)


class Graph:
    """A graph of the module's units: from a graph file, a dict of the same
    structure, or an inline chain.

    Make one with :meth:`from_file`, :meth:`from_chain` or :meth:`from_dict`.
    A graph is a description: each :meth:`render` builds its units afresh,
    so one graph can render on many threads at once. Graphs pickle by their
    content (a graph file's text, the chain, the dict), never by a path, so
    they reach Dask workers whatever their working directory.

    Constant inputs that a unit reads by its own rules (a wavelet kind out
    of range acts as kind 0, an unknown window kind as a rectangular
    window) give a :class:`NorvaneWarning` when the graph is made, as the
    command warns about them.
    """

    def __init__(self, handle: "_core.GraphHandle", origin: Tuple[str, Any], text: Optional[str] = None):
        self._handle = handle
        self._origin = origin
        self._text = text  # a graph file's content, which it travels as
        _checks.warn_all(_core.graph_warnings(handle), stacklevel=4)

    @classmethod
    def from_file(cls, path: Union[str, os.PathLike]) -> "Graph":
        """Reads a graph file (JSON, comments allowed), as ``norvane render GRAPH``.

        OSError if the file cannot be opened; ValueError, with the command's
        message, if it is not a valid graph.
        """
        path = os.fspath(path)
        handle = _core.GraphHandle.from_file(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        return cls(handle, ("file", path), text)

    @classmethod
    def _from_file_text(cls, text: str, path: str) -> "Graph":
        return cls(_core.GraphHandle.from_json(text, path), ("file", path), text)

    @classmethod
    def from_chain(cls, text: str) -> "Graph":
        """An inline chain, as ``norvane render --chain TEXT``, e.g.
        ``"DWT frame=1024 window=sine | WT_SoftThreshold threshold=0.05 | IDWT"``.

        On audio of several channels the chain runs once per channel; the
        copies' unit ids get ".1", ".2", ... (see :meth:`unit_ids`).
        """
        return cls(_core.GraphHandle.from_chain(_checks.text("text", text)), ("chain", text))

    @classmethod
    def from_dict(cls, graph: Dict[str, Any], source: str = "graph") -> "Graph":
        """A graph given as a dict with the structure of a graph file::

            {"block_size": 64, "buffers": [{"frames": 1024}],
             "units": [{"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "frame": 1024}},
                       {"id": "y", "unit": "IDWT", "inputs": {"chain": "a", "frame": 1024}}],
             "outputs": ["y"]}

        Messages about it begin with ``source``.
        """
        try:
            text = json.dumps(graph)
        except (TypeError, ValueError) as e:
            raise ValueError(f"{source}: cannot be written as a graph file: {e}") from None
        return cls(_core.GraphHandle.from_json(text, source), ("dict", (json.loads(text), source)))

    def __reduce__(self):
        kind, value = self._origin
        if kind == "file":
            return (Graph._from_file_text, (self._text, value))
        if kind == "chain":
            return (Graph.from_chain, (value,))
        return (Graph.from_dict, value)

    def __repr__(self) -> str:
        kind, value = self._origin
        if kind == "dict":
            return f"Graph.from_dict(<{value[1]}>)"
        return f"Graph.from_{kind}({value!r})"

    def unit_ids(self, channels: int = 1) -> List[str]:
        """The unit ids in graph order, as laid out for ``channels`` channels."""
        return list(self._handle.unit_ids(channels))

    def outputs(self, channels: int = 1) -> List[str]:
        """The ids of the units whose output 0 becomes the rendered channels."""
        return list(self._handle.output_ids(channels))

    @property
    def block_size(self) -> int:
        """Samples per engine block."""
        return self._handle.block_size()

    @property
    def latency(self) -> int:
        """Samples by which the graph's audio outputs run late of the input:
        an IDWT delays by its frame size less the block size. This is what
        ``render(..., align=True)`` removes."""
        return self._handle.latency(1)

    @overload
    def render(self, x: Any, sample_rate: float, align: bool = ..., outputs: Optional[UnitIds] = ..., *,
               per_channel: bool = ..., max_memory: Optional[int] = ...,
               channels_first: bool = ...) -> np.ndarray: ...

    @overload
    def render(self, x: Any, sample_rate: float, align: bool, outputs: Literal["all"], *,
               per_channel: bool = ..., max_memory: Optional[int] = ...,
               channels_first: bool = ...) -> RenderResult: ...

    @overload
    def render(self, x: Any, sample_rate: float, align: bool = ..., *, outputs: Literal["all"],
               per_channel: bool = ..., max_memory: Optional[int] = ...,
               channels_first: bool = ...) -> RenderResult: ...

    def render(
        self,
        x: Any,
        sample_rate: float,
        align: bool = False,
        outputs: Union[None, str, UnitIds] = None,
        *,
        per_channel: bool = False,
        max_memory: Optional[int] = None,
        channels_first: bool = False,
    ) -> Union[np.ndarray, RenderResult]:
        """Runs the graph over ``x`` block by block, as ``norvane render`` does.

        ``x``: samples, shape ``(frames,)`` or ``(frames, channels)`` as
        soundfile has them (``(channels, frames)`` with ``channels_first``),
        any real dtype but int64 (contiguous float32 channels are read in
        place, without a copy; other byte orders are converted).
        ``sample_rate``: samples per second, finite and above 0.
        ``align``: render :attr:`latency` more samples of silence and drop as
        many from the start, so that the output lines up with ``x``.
        ``outputs``: None for the graph's own outputs; a list of unit ids to
        take those units' output 0 instead; ``"all"`` for a
        :class:`RenderResult` that adds every unit's per-block output (the
        detectors' measures).
        ``per_channel``: run a graph that reads one channel once per channel
        of ``x``, as ``--per-channel`` does; without it, channels the graph
        would not read are refused. (A chain always runs once per channel.)
        ``max_memory``: the bytes the graph's buffers may take (None: a
        quarter of the machine's memory, at most 2 GiB, as the command).

        Returns float32 of ``x``'s length: ``(frames,)`` when ``x`` is 1-D and
        there is one output, else ``(frames, outputs)`` (transposed with
        ``channels_first``). A control-rate output is held over its block.
        """
        every = isinstance(outputs, str) and outputs == "all"
        if isinstance(outputs, str) and not every:
            raise ValueError(f'outputs="{outputs}": give None, "all" or a list of unit ids')
        ids = None if outputs is None or every else [_checks.text("outputs", o) for o in outputs]
        x = _checks.samples(x, channels_first)
        rate = _checks.sample_rate(sample_rate)
        align = _checks.flag("align", align)
        limit = _checks.max_memory(max_memory)
        if _checks.flag("per_channel", per_channel) and np.ndim(x) == 2 and not self._handle.is_chain:
            if every:
                raise ValueError('per_channel=True and outputs="all": render the channels one by one')
            columns = [self._render(np.asarray(x)[:, c], rate, align, ids, False, limit)
                       for c in range(np.shape(x)[1])]
            y = np.stack([c if c.ndim == 1 else c[:, 0] for c in columns], axis=1) if columns else \
                np.zeros((np.shape(x)[0], 0), np.float32)
            return _checks.laid_out(y, channels_first)
        result = self._render(x, rate, align, ids, every, limit)
        if not every:
            return _checks.laid_out(result, channels_first)
        audio, control = result
        return RenderResult(_checks.laid_out(audio, channels_first), dict(control), self.block_size, rate,
                            self.latency if align else 0)

    def _render(self, x: Any, rate: float, align: bool, ids: Optional[List[str]], every: bool, limit: int) -> Any:
        with _checks.keyword_errors():
            return _core.render(self._handle, x, rate, align, ids, every, limit)

    def _unit_of_kind(self, kind: str, unit: Optional[str]) -> str:
        if unit is not None:
            return _checks.text("unit", unit)
        for uid, k in zip(self._handle.unit_ids(1), self._handle.unit_kinds(1)):
            if k == kind:
                return uid
        raise ValueError(f"the graph has no {kind}; name the unit with unit=")

    def analyse(self, x: Any, sample_rate: float, *, unit: Optional[str] = None,
                max_memory: Optional[int] = None) -> np.ndarray:
        """The coefficient frames the graph's DWT (or ``unit``) writes over
        one channel ``x`` (``(frames,)``) and the :attr:`latency` of silence
        after it: everything :meth:`resynthesise` needs to give all of ``x``
        back. float32, one row per frame, in the module's layout (index 0
        the scaling coefficient, then the levels from the coarsest;
        :func:`norvane.levels` splits a row). Windowed as the DWT windows.
        """
        a = np.asarray(x)
        if a.ndim != 1:
            raise ValueError(f"x has shape {a.shape}: analyse one channel, (frames,), at a time")
        from ._analysis import scalogram

        padded = np.concatenate([a.astype(np.float32, copy=False), np.zeros(self.latency, np.float32)])
        return scalogram(padded, sample_rate, self, self._unit_of_kind("DWT", unit), max_memory=max_memory)

    def resynthesise(self, frames: Any, sample_rate: float, length: Optional[int] = None, *,
                     unit: Optional[str] = None, max_memory: Optional[int] = None) -> np.ndarray:
        """Audio from coefficient frames (rows, as :meth:`analyse` gives
        them, changed or not) through the graph's IDWT (or ``unit``): the
        graph runs over silence and each frame that reaches the unit is
        replaced by the next row, so the same overlap-add, window and delay
        apply as in :meth:`render`. The latency is removed, so that
        ``g.resynthesise(g.analyse(x, sr), sr, len(x))`` is
        ``g.render(x, sr, align=True)`` for a ``DWT | IDWT`` graph.

        ``length``: samples to return (default: as many as the rows span,
        less the latency). Returns float32 ``(length,)`` for one output.
        """
        rows = np.asarray(frames, dtype=np.float32)
        if rows.ndim != 2:
            raise ValueError(f"frames has shape {rows.shape}: give one row of coefficients per frame")
        target = self._unit_of_kind("IDWT", unit)
        rate = _checks.sample_rate(sample_rate)
        _, hop = self._handle.frame_timing(target)
        latency = self.latency
        if length is None:
            length = max(0, rows.shape[0] * hop - latency)
        length = _checks.integer("length", length, 0, 2**40)
        # The frames start after a whole frame of input has come: enough
        # silence for every row to be used, then the samples asked for.
        with _checks.keyword_errors():
            return _core.resynthesise(self._handle, rows, rate, target, length + latency, latency,
                                      _checks.max_memory(max_memory))

    def stream(self, sample_rate: float, channels: int = 1, *, max_memory: Optional[int] = None) -> "Stream":
        """A :class:`Stream` of this graph: blocks of any length in, as many
        frames out, for ``channels`` input channels (at most 64)."""
        with _checks.keyword_errors():
            return Stream(_core.StreamHandle(self._handle, _checks.sample_rate(sample_rate),
                                             _checks.integer("channels", channels, 1, 64),
                                             _checks.max_memory(max_memory)))


def _graph_of(graph: Union[Graph, str, os.PathLike]) -> Graph:
    if isinstance(graph, Graph):
        return graph
    text = os.fspath(graph)
    if text.endswith(".json") or os.path.isfile(text):
        return Graph.from_file(text)
    return Graph.from_chain(text)

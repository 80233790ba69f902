"""The wavelet-domain units of the Norvane wavelet module, over NumPy arrays.

The package hosts the same module file as the ``norvane`` command, through
the same engine, so a graph rendered here gives the samples that
``norvane render`` writes, bit for bit.

    >>> import numpy as np, norvane
    >>> g = norvane.Graph.from_chain(
    ...     "DWT frame=1024 window=sine | WT_SoftThreshold threshold=0.05 | IDWT")
    >>> x = np.random.default_rng(0).standard_normal(48000).astype(np.float32)
    >>> y = g.render(x, 48000, align=True)      # same length as x, latency removed
    >>> y.shape
    (48000,)

Arrays are ``(frames,)`` for one channel or ``(frames, channels)``. Samples
are float32; float64 is narrowed, and integer arrays are read as sound files
hold them (int16 divided by 32768, int32 by 2**31, uint8 offset by 128), so an
int16 array gives the same samples as the same data in a 16-bit WAV file.

Errors in what you pass (shapes, sample rates, graphs, chains, settings) raise
ValueError with the message the command prints; files that cannot be opened
or written, and a module that cannot be found, raise OSError. Audio is
processed with the GIL released, so threads of a pool render in parallel.

``norvane.batch`` runs denoise, onsets or a graph over many files with Dask.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core

__all__ = [
    "Graph",
    "Input",
    "RenderResult",
    "Stream",
    "Unit",
    "denoise",
    "levels",
    "module_path",
    "onsets",
    "read",
    "scalogram",
    "unit",
    "units",
    "wavelets",
    "write",
]

_DEFAULTS = _core.defaults()


# --------------------------------------------------------------------------
# The catalogue


@dataclass(frozen=True)
class Input:
    """One input of a unit: its index, label, what it carries and its default."""

    index: int
    label: str
    alias: str
    kind: str  # chain, audio, buffer, window, wavelet or number
    default: Optional[float]  # None: the input must be given
    default_text: str  # "required", "default 1", "default hann", as `norvane units` shows it
    doc: str


@dataclass(frozen=True)
class Unit:
    """A unit kind of the module, as ``norvane units NAME`` describes it.

    ``str(unit)`` is the text that command prints for it.
    """

    name: str
    summary: str
    rate: str  # the rate it runs at unless told otherwise: "audio" or "control"
    role: str  # where it stands in a chain: source, processor, sink or detector
    inputs: Tuple[Input, ...]
    output: str

    def __str__(self) -> str:
        lines = [f"{self.name}  ({self.rate} rate)", f"  {self.summary}"]
        for i in self.inputs:
            label = f"{i.label} ({i.alias})" if i.alias else i.label
            lines.append(f"  {i.index}  {label:<16} {i.default_text:<18} {i.doc}")
        lines.append(f"  out  {self.output}")
        return "\n".join(lines)


def units() -> List[Unit]:
    """Every unit kind the module registers, in registration order.

    Each :class:`Unit` lists its inputs by index and label with their
    defaults; the labels are the ones graph dicts and chains accept.
    """
    result = []
    for u in _core.units():
        inputs = tuple(Input(**i) for i in u["inputs"])
        result.append(Unit(u["name"], u["summary"], u["rate"], u["role"], inputs, u["output"]))
    return result


def unit(name: str) -> Unit:
    """The :class:`Unit` called ``name`` (exactly); ValueError if there is none."""
    for u in units():
        if u.name == name:
            return u
    raise ValueError(f'"{name}": the module registers no such unit')


def wavelets() -> List[str]:
    """The wavelet names in kind order: ``wavelets()[18] == "haar"``."""
    return list(_core.wavelet_names())


def module_path() -> str:
    """The module file in use: NORVANE_MODULE when set, else the one found
    beside the build tree or in the installation this package belongs to."""
    return _core.module_path()


# --------------------------------------------------------------------------
# Graphs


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
    so one graph can render on many threads at once. Graphs pickle (by their
    file path, chain text or dict), so they can be sent to Dask workers.
    """

    def __init__(self, handle: "_core.GraphHandle", origin: Tuple[str, Any]):
        self._handle = handle
        self._origin = origin

    @classmethod
    def from_file(cls, path: Union[str, os.PathLike]) -> "Graph":
        """Reads a graph file (JSON, comments allowed), as ``norvane render GRAPH``.

        OSError if the file cannot be opened; ValueError, with the command's
        message, if it is not a valid graph.
        """
        path = os.fspath(path)
        return cls(_core.GraphHandle.from_file(path), ("file", path))

    @classmethod
    def from_chain(cls, text: str) -> "Graph":
        """An inline chain, as ``norvane render --chain TEXT``, e.g.
        ``"DWT frame=1024 window=sine | WT_SoftThreshold threshold=0.05 | IDWT"``.

        On audio of several channels the chain runs once per channel; the
        copies' unit ids get ".1", ".2", ... (see :meth:`unit_ids`).
        """
        return cls(_core.GraphHandle.from_chain(text), ("chain", text))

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
            return (Graph.from_file, (value,))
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

    def render(
        self,
        x: Any,
        sample_rate: float,
        align: bool = False,
        outputs: Union[None, str, Sequence[str]] = None,
    ) -> Union[np.ndarray, RenderResult]:
        """Runs the graph over ``x`` block by block, as ``norvane render`` does.

        ``x``: samples, shape ``(frames,)`` or ``(frames, channels)``, any real
        dtype (contiguous float32 channels are read in place, without a copy).
        ``sample_rate``: samples per second, finite and above 0.
        ``align``: render :attr:`latency` more samples of silence and drop as
        many from the start, so that the output lines up with ``x``.
        ``outputs``: None for the graph's own outputs; a list of unit ids to
        take those units' output 0 instead; ``"all"`` for a
        :class:`RenderResult` that adds every unit's per-block output (the
        detectors' measures).

        Returns float32 of ``x``'s length: ``(frames,)`` when ``x`` is 1-D and
        there is one output, else ``(frames, outputs)``. A control-rate
        output is held over its block.
        """
        every = isinstance(outputs, str) and outputs == "all"
        if isinstance(outputs, str) and not every:
            raise ValueError(f'outputs="{outputs}": give None, "all" or a list of unit ids')
        ids = None if outputs is None or every else [str(o) for o in outputs]
        result = _core.render(self._handle, x, float(sample_rate), bool(align), ids, every)
        if not every:
            return result
        audio, control = result
        return RenderResult(audio, dict(control), self.block_size, float(sample_rate),
                            self.latency if align else 0)

    def stream(self, sample_rate: float, channels: int = 1) -> "Stream":
        """A :class:`Stream` of this graph: blocks of any length in, as many
        frames out, for ``channels`` input channels."""
        return Stream(_core.StreamHandle(self._handle, float(sample_rate), int(channels)))


class Stream:
    """A graph running over audio that arrives in blocks of any length.

    The units are built once and keep their state from block to block; the
    engine still runs its own fixed blocks, through a one-block FIFO. The
    output is exactly ``render`` of everything given so far, late by
    ``latency - graph_latency`` (= block size - 1) more samples:
    ``latency`` counts both, from an input sample to where it comes out.
    """

    def __init__(self, handle: "_core.StreamHandle"):
        self._handle = handle

    def process(self, block: Any) -> np.ndarray:
        """Takes ``(frames,)`` or ``(frames, channels)`` samples and returns as
        many frames of the outputs (1-D for 1-D input and one output)."""
        return self._handle.process(block)

    def set(self, unit_id: str, input: Union[int, str], value: Union[float, str]) -> None:
        """Sets a constant input of a unit, by index or label, from the next
        engine block on (e.g. ``s.set("WT_SoftThreshold", "threshold", 0.1)``).
        ``value`` may be a kind name for window and wavelet inputs. Inputs a
        unit reads only when it is built (frame sizes, windows) keep the
        value it was built with."""
        self._handle.set(unit_id, input, value)

    def get(self, unit_id: str) -> float:
        """The first sample of the unit's output 0 after the last engine
        block: a detector's latest measure, or a chain value."""
        return self._handle.get(unit_id)

    @property
    def latency(self) -> int:
        """Samples from an input sample to its output: the graph's latency
        plus the FIFO's block size - 1."""
        return self._handle.latency

    @property
    def graph_latency(self) -> int:
        """The graph's own latency (:attr:`Graph.latency`)."""
        return self._handle.graph_latency

    @property
    def block_size(self) -> int:
        return self._handle.block_size

    @property
    def channels(self) -> int:
        """Input channels each block must have."""
        return self._handle.channels

    @property
    def outputs(self) -> List[str]:
        """The unit ids of the output channels."""
        return list(self._handle.outputs)

    @property
    def blocks_run(self) -> int:
        """Engine blocks run so far: whole blocks the FIFO has taken."""
        return self._handle.blocks_run


def _graph_of(graph: Union[Graph, str, os.PathLike]) -> Graph:
    if isinstance(graph, Graph):
        return graph
    text = os.fspath(graph)
    if text.endswith(".json") or os.path.isfile(text):
        return Graph.from_file(text)
    return Graph.from_chain(text)


# --------------------------------------------------------------------------
# Analysis tools


def denoise(
    x: Any,
    sample_rate: float,
    strength: float = _DEFAULTS["denoise"]["strength"],
    *,
    wavelet: Union[str, int] = _DEFAULTS["denoise"]["wavelet"],
    frame: int = _DEFAULTS["denoise"]["frame"],
    hop: float = _DEFAULTS["denoise"]["hop"],
    align: bool = _DEFAULTS["denoise"]["align"],
) -> np.ndarray:
    """Removes white noise, with thresholds found in ``x`` itself, as
    ``norvane denoise`` does: the noise level from the finest scale level of
    every frame, a BayesShrink soft threshold per level, and the units'
    chain (DWT, one WT_SoftThreshold per level, IDWT) run block by block.

    ``strength`` scales every threshold (0 leaves the sound as it is);
    ``wavelet`` is a name or kind number; ``frame`` a power of two; ``hop``
    1, 1/2, 1/4, ... of the frame. With ``align`` (default) the chain's
    latency is removed. Returns float32 of ``x``'s shape.
    """
    return _core.denoise(x, float(sample_rate), float(strength), wavelet, int(frame), float(hop), bool(align))


def onsets(
    x: Any,
    sample_rate: float,
    *,
    threshold: Optional[float] = None,
    gap: Optional[int] = None,
    frame: int = _DEFAULTS["onsets"]["frame"],
    hop: float = _DEFAULTS["onsets"]["hop"],
    wavelet: Union[str, int] = _DEFAULTS["onsets"]["wavelet"],
) -> np.ndarray:
    """Onset times in seconds (float64), as ``norvane onsets`` prints them.

    Channels are mixed to mono. ``threshold``: a fixed threshold on the mean
    absolute change between frames, the input scaled to a peak of 1 (None:
    one that follows the signal). ``gap``: the least number of frames
    between onsets (None: the frames in 45 ms).
    """
    return _core.onsets(x, float(sample_rate), threshold, gap, int(frame), float(hop), wavelet)


def scalogram(
    x: Any,
    sample_rate: float,
    graph: Union[Graph, str, os.PathLike],
    unit: Optional[str] = None,
    *,
    times: bool = False,
) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
    """The coefficient frames that reach ``unit`` of ``graph`` while it runs
    over ``x``: one row per frame, float32, in the module's layout (index 0
    the scaling coefficient, then scale levels from the coarsest: 1, 2, 4,
    ... coefficients; :func:`levels` splits a row). At a DWT these are the
    frames it writes; at any other unit, the frames as they arrive there,
    before the unit works on them.

    ``graph``: a :class:`Graph`, a chain text or a graph file path. ``unit``:
    a unit id (default: the graph's first output, as ``norvane render
    --scalogram``). With ``times``, also returns the time in seconds of each
    frame's first sample in ``x``.
    """
    g = _graph_of(graph)
    if unit is None:
        channels = 1 if np.ndim(x) < 2 else np.shape(x)[1]
        unit = g.outputs(channels)[0]
    frames, starts = _core.scalogram(g._handle, x, float(sample_rate), unit)
    return (frames, starts) if times else frames


def levels(frame: Any) -> List[np.ndarray]:
    """Splits a coefficient frame (or the last axis of many) into
    ``[scaling, level 0, level 1, ..., finest]``: slices of lengths 1, 1, 2,
    4, ..., N/2. This is the list ``pywt.wavedec(..., mode="periodization")``
    returns (coarsest first), so for the Haar kind and no window::

        first = norvane.scalogram(x, sr, "DWT frame=256 hop=1 window=none wavelet=haar", "DWT")[0]
        np.allclose(first, np.concatenate(pywt.wavedec(x[:256], "haar", mode="periodization")))
    """
    c = np.asarray(frame)
    n = c.shape[-1]
    if n < 1 or n & (n - 1):
        raise ValueError(f"a frame of {n} coefficients: the length must be a power of two")
    parts = [c[..., 0:1]]
    start = 1
    while start < n:
        parts.append(c[..., start:2 * start])
        start *= 2
    return parts


# --------------------------------------------------------------------------
# Sound files


def read(path: Union[str, os.PathLike]) -> Tuple[np.ndarray, float]:
    """Reads a sound file (WAV, FLAC, AIFF, ... through libsndfile) as float32
    samples, as the command reads its inputs: ``(samples, sample_rate)``,
    1-D for one channel, else ``(frames, channels)``."""
    samples, rate = _core.read(os.fspath(path))
    return samples, rate


def write(path: Union[str, os.PathLike], x: Any, sample_rate: float, type: Optional[str] = None,
          bits: Union[None, int, str] = None) -> None:
    """Writes ``x`` in the type of the extension (WAV, FLAC, AIFF, CAF, Ogg,
    ... as the command writes them), or in ``type`` ("wav", "flac", ... as
    ``norvane render --type``). ``bits``: 16 (with dither), 24, 32 or
    "float", as ``--bits``; by default 32-bit float where the type has it,
    else the widest integer it holds. A regular file appears only once it is
    complete (written beside it under a temporary name, synced and renamed,
    its permissions kept); a FIFO or a device is written straight into."""
    if bits is not None and not (isinstance(bits, (int, str)) and not isinstance(bits, bool)):
        raise ValueError(f"bits={bits!r}: use 16, 24, 32 or \"float\"")
    if type is not None and not isinstance(type, str):
        raise ValueError(f"type={type!r}: give a type name such as \"wav\" or \"flac\"")
    _core.write(os.fspath(path), x, float(sample_rate), type or "", "" if bits is None else str(bits))

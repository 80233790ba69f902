"""The analysis tools over arrays: denoising, onsets, scalograms, and the
split of a coefficient frame into its levels."""

from __future__ import annotations

import os
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _core
from ._graph import Graph, _graph_of

_DEFAULTS = _core.defaults()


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

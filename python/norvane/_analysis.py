"""The analysis tools over arrays: denoising, onsets, scalograms, and the
split of a coefficient frame into its levels."""

from __future__ import annotations

import os
from typing import Any, List, Literal, Optional, Tuple, Union, overload

import numpy as np

from . import _checks, _core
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
    fixed: bool = _DEFAULTS["denoise"]["fixed"],
    smooth: int = _DEFAULTS["denoise"]["smooth"],
    blend: float = _DEFAULTS["denoise"]["blend"],
    causal: bool = _DEFAULTS["denoise"]["causal"],
    causal_span: float = _DEFAULTS["denoise"]["causal_span"],
    gate: bool = _DEFAULTS["denoise"]["gate"],
    profile: Any = None,
    profile_from: Optional[Tuple[float, float]] = None,
    channels_first: bool = False,
) -> np.ndarray:
    """Removes noise, white or coloured, as ``norvane denoise`` does, with
    the same settings and the same samples out: each scale level's noise
    estimated from its quietest moments in ``x`` itself, a BayesShrink soft
    threshold per level, and the units' chain (DWT, WT_SoftThreshold, IDWT)
    run block by block.

    ``strength`` scales every threshold (0 leaves the sound as it is);
    ``wavelet`` is a name or kind number; ``frame`` a power of two; ``hop``
    1, 1/2, 1/4, ... of the frame. With ``align`` (default) the chain's
    latency is removed. The thresholds follow the signal frame by frame,
    each from the ``2 * smooth + 1`` frames around it, with ``blend`` of the
    output from a second chain on daub6 (0: one chain); ``fixed`` gives
    each level one threshold for the whole recording instead.

    ``causal`` estimates the noise from the past only, over the last
    ``causal_span`` seconds, as a live chain must: no first pass, and the
    start of the output does not depend on the rest (not with ``fixed``).

    ``gate`` (default) zeroes, on each level whose own threshold lies above
    what the chain of soft thresholds gives it (coarse levels under coloured
    noise), the coefficients below that threshold, where the noise is sure
    (a profile, or read from the finest level); ``gate=False`` leaves them.

    A noise profile measures each level's noise on noise alone instead of
    estimating it: ``profile`` is a sound file's path or an array of the
    noise (one channel, or as many as ``x``; at ``x``'s rate and in its
    layout), ``profile_from`` the ``(start, end)`` seconds of ``x`` that
    hold only noise. Give one of the two. With a profile, ``causal`` has
    nothing left to estimate.

    ``x``: ``(frames,)`` or ``(frames, channels)`` (soundfile's layout), any
    real dtype but int64; ``(channels, frames)`` with ``channels_first``.
    Returns float32 of ``x``'s shape, in its layout.
    """
    x = _checks.samples(x, channels_first)
    if profile is not None and profile_from is not None:
        raise ValueError("profile= and profile_from=: give one noise profile, not two")
    if isinstance(profile, os.PathLike):
        profile = os.fspath(profile)
    if isinstance(profile, bytes):
        profile = os.fsdecode(profile)
    if profile is not None and not isinstance(profile, str):
        profile = _checks.samples(profile, channels_first)
    args = (_checks.sample_rate(sample_rate), _checks.number("strength", strength, 0.0, 100.0),
            _checks.wavelet(wavelet), _checks.integer("frame", frame, -2**31, 2**31 - 1),
            _checks.number("hop", hop, 0.0, 1.0), _checks.flag("align", align), _checks.flag("fixed", fixed),
            _checks.integer("smooth", smooth, 0, 64), _checks.number("blend", blend, 0.0, 1.0),
            _checks.flag("causal", causal), _checks.number("causal_span", causal_span, 0.01, 600.0),
            _checks.flag("gate", gate), profile,
            None if profile_from is None else _checks.stretch("profile_from", profile_from))
    with _checks.keyword_errors():
        y = _core.denoise(x, *args)
    return _checks.laid_out(y, channels_first)


def onsets(
    x: Any,
    sample_rate: float,
    *,
    threshold: Optional[float] = None,
    gap: Optional[int] = None,
    frame: int = _DEFAULTS["onsets"]["frame"],
    hop: float = _DEFAULTS["onsets"]["hop"],
    wavelet: Union[str, int] = _DEFAULTS["onsets"]["wavelet"],
    threads: Optional[int] = None,
    channels_first: bool = False,
) -> np.ndarray:
    """Onset times in seconds (float64), as ``norvane onsets`` prints them.

    ``x``: ``(frames,)`` or ``(frames, channels)``, mixed to mono;
    ``(channels, frames)`` with ``channels_first``. ``threshold``: a fixed
    threshold on the mean absolute change between frames, the input scaled
    to a peak of 1 (None: one that follows the signal). ``gap``: the least
    number of frames between onsets (None: the frames in 45 ms).
    ``threads``: threads that measure the frames side by side (None: the
    cores this process may use, at most eight); the onsets are the same for
    any number.
    """
    x = _checks.samples(x, channels_first)
    args = (_checks.sample_rate(sample_rate),
            None if threshold is None else _checks.number("threshold", threshold, 0.0, 100.0),
            None if gap is None else _checks.integer("gap", gap, 0, 100000),
            _checks.integer("frame", frame, -2**31, 2**31 - 1), _checks.number("hop", hop, 0.0, 1.0),
            _checks.wavelet(wavelet), 0 if threads is None else _checks.integer("threads", threads, 1, 256))
    with _checks.keyword_errors():
        return _core.onsets(x, *args)


@overload
def scalogram(x: Any, sample_rate: float, graph: Union[Graph, str, os.PathLike], unit: Optional[str] = ..., *,
              times: Literal[False] = ..., max_memory: Optional[int] = ...,
              channels_first: bool = ...) -> np.ndarray: ...


@overload
def scalogram(x: Any, sample_rate: float, graph: Union[Graph, str, os.PathLike], unit: Optional[str] = ..., *,
              times: Literal[True], max_memory: Optional[int] = ...,
              channels_first: bool = ...) -> Tuple[np.ndarray, np.ndarray]: ...


def scalogram(
    x: Any,
    sample_rate: float,
    graph: Union[Graph, str, os.PathLike],
    unit: Optional[str] = None,
    *,
    times: bool = False,
    max_memory: Optional[int] = None,
    channels_first: bool = False,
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
    frame's first sample in ``x``. ``x`` and ``max_memory`` as for
    :meth:`Graph.render`.
    """
    g = _graph_of(graph)
    x = _checks.samples(x, channels_first)
    if unit is None:
        channels = 1 if np.ndim(x) < 2 else np.shape(x)[1]
        unit = g.outputs(channels)[0]
    rate = _checks.sample_rate(sample_rate)
    with _checks.keyword_errors():
        frames, starts = _core.scalogram(g._handle, x, rate, _checks.text("unit", unit),
                                         _checks.max_memory(max_memory))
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

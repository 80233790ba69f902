"""Sound files read and written as the command reads and writes them."""

from __future__ import annotations

import os
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _checks, _core


def read(path: Union[str, os.PathLike], channels_first: bool = False) -> Tuple[np.ndarray, int]:
    """Reads a sound file (WAV, FLAC, AIFF, ... through libsndfile) as float32
    samples, as the command reads its inputs: ``(samples, sample_rate)``,
    1-D for one channel, else ``(frames, channels)`` (``(channels, frames)``
    with ``channels_first``); the rate an int, as soundfile gives it. What
    the command warns about (a file shorter than its header says, samples
    that are not finite) is a :class:`NorvaneWarning`."""
    samples, rate, _ = _read(path, stacklevel=4)
    return _checks.laid_out(samples, _checks.flag("channels_first", channels_first)), rate


def _read(path: Union[str, os.PathLike], stacklevel: int = 3,
          collect: Optional[List[str]] = None) -> Tuple[np.ndarray, int, Tuple[int, int]]:
    """``read`` with libsndfile's numbers of the file's format, which
    ``_write`` takes to write the same sample type. With ``collect``, the
    warnings go into that list instead (the warnings module's filters are
    the process's, not a thread's)."""
    samples, rate, warnings, like = _core.read(os.fspath(path))
    _tell(warnings, stacklevel, collect)
    return samples, int(rate), like


def _tell(warnings: List[str], stacklevel: int, collect: Optional[List[str]]) -> None:
    if collect is None:
        _checks.warn_all(warnings, stacklevel=stacklevel + 1)
    else:
        collect.extend(warnings)


def write(path: Union[str, os.PathLike], x: Any, sample_rate: float, type: Optional[str] = None,
          bits: Union[None, int, str] = None, channels_first: bool = False) -> None:
    """Writes ``x`` in the type of the extension (WAV, FLAC, AIFF, CAF, Ogg,
    ... as the command writes them), or in ``type`` ("wav", "flac", ... as
    ``norvane render --type``). ``bits``: 16 (with dither), 24, 32 or
    "float", as ``--bits``; by default 32-bit float where the type has it,
    else the widest integer it holds. A regular file appears only once it is
    complete (written beside it under a temporary name, synced and renamed,
    its permissions kept); a FIFO or a device is written straight into.

    ``x``: ``(frames,)`` or ``(frames, channels)``; ``(channels, frames)``
    with ``channels_first``. Samples clipped are a :class:`NorvaneWarning`."""
    _write(path, _checks.samples(x, channels_first), sample_rate, type, bits, (0, 0), stacklevel=4)


def _write(path: Union[str, os.PathLike], x: Any, sample_rate: float, type: Optional[str],
           bits: Union[None, int, str], like: Tuple[int, int], stacklevel: int = 3,
           collect: Optional[List[str]] = None) -> None:
    """``write``, in the sample type of ``like`` (an input's format, from
    ``_read``) where no ``bits`` are given and the type holds it."""
    if bits is not None and not (isinstance(bits, (int, str)) and not isinstance(bits, bool)):
        raise ValueError(f"bits={bits!r}: use 16, 24, 32 or \"float\"")
    if type is not None and not isinstance(type, str):
        raise ValueError(f"type={type!r}: give a type name such as \"wav\" or \"flac\"")
    rate = _checks.sample_rate(sample_rate)
    with _checks.keyword_errors():
        warnings = _core.write(os.fspath(path), x, rate, type or "", "" if bits is None else str(bits), like)
    _tell(warnings, stacklevel, collect)

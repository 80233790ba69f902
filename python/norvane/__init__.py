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

Arrays are ``(frames,)`` for one channel or ``(frames, channels)``, as
soundfile has them; ``channels_first=True`` takes and gives ``(channels,
frames)``, and an array of more than 64 channels is refused. Samples
are float32; float64 is narrowed, and integer arrays are read as sound files
hold them (int16 divided by 32768, int32 by 2**31, uint8 offset by 128), so an
int16 array gives the same samples as the same data in a 16-bit WAV file;
int64, which no sound file holds, is refused; big-endian arrays are converted.

Errors in what you pass (shapes, sample rates, graphs, chains, settings) raise
ValueError with the message the command prints, its options named as the
keywords they are here; arguments of the wrong type raise TypeError; files that cannot be opened
or written, and a module that cannot be found, raise OSError. Audio is
processed with the GIL released, so threads of a pool render in parallel;
Ctrl-C interrupts a long call. What the command warns about is a
:class:`NorvaneWarning`.

``norvane.batch`` runs denoise, onsets or a graph over many files with Dask.
"""

from ._core import __version__
from ._analysis import denoise, levels, onsets, scalogram
from ._checks import NorvaneWarning
from ._catalog import Input, Unit, module_path, unit, units, wavelets
from ._graph import Graph, RenderResult
from ._io import read, write
from ._stream import Stream

__all__ = [
    "__version__",
    "Graph",
    "Input",
    "NorvaneWarning",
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

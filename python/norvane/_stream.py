"""Streams: a graph's units kept running over blocks of any length."""

from __future__ import annotations

from typing import Any, List, Union

import numpy as np

from . import _core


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
        many frames of the outputs (1-D for 1-D input and one output).

        A long block can be stopped with Ctrl-C (KeyboardInterrupt). The
        units have then run part of it and its output is lost, so the
        stream is :attr:`closed`: every later call raises RuntimeError, and
        a new stream starts again from silence."""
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

    @property
    def closed(self) -> bool:
        """True once a :meth:`process` call was interrupted part way."""
        return self._handle.closed

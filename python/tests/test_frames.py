"""The bridge to PyWavelets: a DWT frame of the Haar kind with no window
holds pywt.wavedec(frame, 'haar', mode='periodization') concatenated.

The module stores a frame as GSL's transform leaves it: index 0 the scaling
coefficient, then the detail levels from the coarsest (1 coefficient) to the
finest (N/2). wavedec returns [cA_n, cD_n, ..., cD_1], also coarsest first,
so the concatenation lines up index for index, and norvane.levels() splits a
frame into the same list."""

import numpy as np
import pytest
import pywt

import norvane
from conftest import signal

RATE = 48000


def wavedec(x):
    return pywt.wavedec(np.asarray(x, dtype=np.float64), "haar", mode="periodization")


# frame size, buffer size (None: the frame's), hop fraction
LAYOUTS = [
    (64, None, 1),
    (256, None, 1),
    (2048, None, 1),
    (256, None, 0.5),
    # A frame shorter than its buffer is followed by zeros up to the
    # buffer's length before the transform.
    (256, 1024, 1),
]


@pytest.mark.parametrize("frame,buffer,hop", LAYOUTS)
def test_haar_frames_equal_wavedec(frame, buffer, hop):
    x = signal(6 * frame, seed=3)
    chain = f"DWT frame={frame} hop={hop} window=none wavelet=haar"
    if buffer:
        chain += f" buffer={buffer}"
    frames, starts = norvane.scalogram(x.astype(np.float32), RATE, chain, "DWT", times=True)
    step = int(frame * hop)
    assert len(frames) == len(x) // step
    # Frame k holds the `frame` samples up to the end of hop k; the first
    # frames reach back before the input, into zeros.
    padded = np.concatenate([np.zeros(frame), x.astype(np.float32)])
    for k, row in enumerate(frames):
        end = (k + 1) * step
        assert round(starts[k] * RATE) == end - frame
        piece = np.concatenate([padded[end: end + frame], np.zeros((buffer or frame) - frame)])
        expected = np.concatenate(wavedec(piece))
        assert row.shape == expected.shape
        assert np.allclose(row, expected, rtol=1e-5, atol=1e-6 * np.abs(expected).max())


def test_levels_split_a_frame_as_wavedec_lists_it():
    x = signal(512, seed=5).astype(np.float32)
    row = norvane.scalogram(x, RATE, "DWT frame=512 hop=1 window=none wavelet=haar", "DWT")[0]
    parts = norvane.levels(row)
    expected = wavedec(x)
    assert [len(p) for p in parts] == [len(e) for e in expected] == [1, 1, 2, 4, 8, 16, 32, 64, 128, 256]
    for got, want in zip(parts, expected):
        assert np.allclose(got, want, atol=1e-5)
    # Many frames at once: along the last axis.
    stacked = norvane.levels(np.stack([row, 2 * row]))
    assert np.array_equal(stacked[3][1], 2 * parts[3])
    with pytest.raises(ValueError, match="power of two"):
        norvane.levels(np.zeros(12))


def test_frames_reaching_a_unit_are_those_before_it_works():
    chain = "DWT frame=256 hop=1 window=none wavelet=haar | WT_MagAbove threshold=0.1 | IDWT"
    x = signal(2048, seed=9).astype(np.float32)
    written = norvane.scalogram(x, RATE, chain, "DWT")
    before = norvane.scalogram(x, RATE, chain, "WT_MagAbove")
    after = norvane.scalogram(x, RATE, chain, "IDWT")
    assert np.array_equal(before, written)
    kept = np.abs(written) >= 0.1
    kept[:, 0] = True  # the first index is 1: the scaling coefficient is spared
    assert np.array_equal(after, np.where(kept, written, 0))

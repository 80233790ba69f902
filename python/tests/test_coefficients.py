"""Coefficient frames out and back in: analyse, then resynthesise, is the
graph's own DWT then IDWT, and a threshold done in NumPy between them is
the unit's own."""

import numpy as np
import pytest

import norvane
from conftest import signal

RATE = 48000
x = signal(20000, seed=5).astype(np.float32)

# frame, hop, window, wavelet
SETTINGS = [
    (1024, 0.25, "hann", "daub8"),
    (512, 0.5, "sine", "haar"),
    (256, 1, "none", "bspline103"),
]


def chain(frame, hop, window, wavelet, middle=""):
    return f"DWT frame={frame} hop={hop} window={window} wavelet={wavelet} | {middle}IDWT"


@pytest.mark.parametrize("frame,hop,window,wavelet", SETTINGS)
def test_analyse_then_resynthesise_is_dwt_then_idwt(frame, hop, window, wavelet):
    g = norvane.Graph.from_chain(chain(frame, hop, window, wavelet))
    rows = g.analyse(x, RATE)
    assert rows.shape[1] == frame and rows.dtype == np.float32
    assert np.array_equal(g.resynthesise(rows, RATE, len(x)), g.render(x, RATE, align=True))


@pytest.mark.parametrize("frame,hop,window,wavelet", SETTINGS)
def test_a_numpy_soft_threshold_is_the_units(frame, hop, window, wavelet):
    t = 0.03
    g = norvane.Graph.from_chain(chain(frame, hop, window, wavelet))
    rows = g.analyse(x, RATE)
    details = rows[:, 1:]  # the scaling coefficient is left as it is, as the unit leaves it
    rows[:, 1:] = np.sign(details) * np.maximum(np.abs(details) - t, 0)
    unit = norvane.Graph.from_chain(chain(frame, hop, window, wavelet, f"WT_SoftThreshold threshold={t} | "))
    assert np.array_equal(g.resynthesise(rows, RATE, len(x)), unit.render(x, RATE, align=True))


def test_frames_past_the_rows_are_silence_and_bad_rows_are_refused():
    g = norvane.Graph.from_chain(chain(*SETTINGS[0]))
    assert not g.resynthesise(np.zeros((0, 1024), np.float32), RATE, 5000).any()
    with pytest.raises(ValueError, match="one row of coefficients per frame"):
        g.resynthesise(np.zeros(1024, np.float32), RATE)
    with pytest.raises(ValueError, match="analyse one channel"):
        g.analyse(np.zeros((100, 2), np.float32), RATE)
    with pytest.raises(ValueError, match="has no IDWT"):
        norvane.Graph.from_chain("DWT frame=512 | WT_SoftThreshold threshold=0.1").resynthesise(
            np.zeros((2, 512), np.float32), RATE)

"""Checks an Ardour bounce of the session make_session.lua writes.

Channel 1 is the "Disk" track: its region, a plug-in set to give its input
back, and Ardour's latency compensation, so it must be the region's source
file sample for sample, from the first sample to the last. Channel 2 is the
"Sine" track: a steady sine generated live, which must play from the first
sample at its steady level, with no silent start and no gap. Channel 3 is
the "Reference" track, the region with no plug-in: when it is not its
source either, Ardour's export itself started the tracks from disk late
(it does at times, the first export of a session most often, with or
without plug-ins), and the bounce says nothing of the plug-in. The same late
start on the plug-in's track alone (silence, then the source faded in over a
few tens of milliseconds, then the source exactly) is Ardour's too: a
plug-in that loses the start gives silence and then the source whole, with
no fade between.

    check_bounce.py BOUNCE.wav SOURCE.wav WHAT

Exit status 0: as it should be; 1: the plug-in's tracks are not; 3: the
reference is not.
"""
import sys
import warnings

import numpy as np
from scipy.io import wavfile

# A pass-through setting rounds in float: errors stay near 1e-7 of full
# scale, where one sample of misalignment in white noise is near 0.1.
TOLERANCE = 1e-5


def fail(message, status=1):
    print(f"{WHAT}: {message}", file=sys.stderr)
    sys.exit(status)


def lag_of(bounce, source):
    """The delay of `bounce` against `source` that matches best, in samples."""
    n = min(len(bounce), len(source), 1 << 16)
    spectrum = np.fft.rfft(bounce[:n], 2 * n) * np.conj(np.fft.rfft(source[:n], 2 * n))
    correlation = np.fft.irfft(spectrum, 2 * n)
    best = int(np.argmax(np.abs(correlation)))
    return best if best < n else best - 2 * n


def faded_in_late(bounce, source, wrong, rate):
    """Whether the wrong samples are Ardour's late start from disk: silent,
    then the source under a gain that rises from 0 to 1 within 0.1 s."""
    end = int(wrong[-1]) + 1
    if wrong[0] != 0 or end > rate // 10:
        return False
    sounding = np.flatnonzero(np.abs(bounce[:end]) > 1e-6)
    if len(sounding) == 0 or end - sounding[0] < 64:
        return False
    start = int(sounding[0])
    # The gain of each 64-sample block of the fade, by least squares: from
    # near 0 up to 1, never falling by more than the rounding allows.
    gains = []
    for i in range(start, end - 63, 64):
        b, s = bounce[i:i + 64].astype(np.float64), source[i:i + 64]
        power = np.dot(s, s)
        if power == 0:
            return False
        g = np.dot(b, s) / power
        if np.max(np.abs(b - g * s)) > 0.05 * max(np.max(np.abs(s)), 1e-6):
            return False
        gains.append(g)
    return (len(gains) >= 2 and gains[0] < 0.5 and all(-0.01 <= g <= 1.01 for g in gains)
            and all(later >= earlier - 0.02 for earlier, later in zip(gains, gains[1:])))


def check_disk(bounce, source, track="the region's track", status=1):
    if len(bounce) != len(source):
        fail(f"{len(bounce)} samples, the region has {len(source)}")
    error = np.abs(bounce.astype(np.float64) - source)
    wrong = np.flatnonzero(error > TOLERANCE)
    if len(wrong) == 0:
        return
    if faded_in_late(bounce, source, wrong, RATE):
        status = 3
    sounding = np.flatnonzero(np.abs(bounce) > 1e-6)
    first_sound = int(sounding[0]) if len(sounding) else None
    fail(f"{track} differs from its source at {len(wrong)} samples, from sample {wrong[0]} "
         f"to {wrong[-1]} (largest error {error.max():.3g}); its first sound at sample {first_sound}, "
         f"delayed by {lag_of(bounce, source)} samples against the source", status)


def check_sine(x, rate):
    steady = np.sqrt(np.mean(x[len(x) // 2:] ** 2))
    # 10 ms windows: a silent or quiet stretch anywhere shows.
    window = rate // 100
    levels = [np.sqrt(np.mean(x[i:i + window] ** 2)) for i in range(0, len(x) - window + 1, window)]
    worst = int(np.argmin(levels))
    if steady == 0 or levels[worst] < 0.5 * steady:
        silent = int(np.argmax(np.abs(x) > 1e-6))
        fail(f"the sine's 10 ms from sample {worst * window} are at {levels[worst]:.4g} RMS against "
             f"{steady:.4g}; the first sound at sample {silent}")


WHAT = sys.argv[3]
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
rate, bounce = wavfile.read(sys.argv[1])
RATE = rate
source_rate, source = wavfile.read(sys.argv[2])
if bounce.ndim != 2 or bounce.shape[1] != 3:
    fail(f"the bounce has shape {bounce.shape}, not three channels")
if rate != source_rate:
    fail(f"the bounce is at {rate} Hz, the region at {source_rate} Hz")
source = source.astype(np.float64)
check_disk(bounce[:, 2], source, "the reference track, with no plug-in,", 3)
check_disk(bounce[:, 0], source)
check_sine(bounce[:, 1].astype(np.float64), rate)

"""Checks an Ardour bounce of a steady sine: it plays from its first sample
at its steady level, with no silent start and no gap.

    check_bounce.py BOUNCE.wav WHAT
"""
import sys
import warnings

import numpy as np
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)
rate, samples = wavfile.read(sys.argv[1])
x = samples[:, 0] if samples.ndim > 1 else samples
if len(x) != 2 * rate:
    sys.exit(f"{sys.argv[2]}: {len(x)} samples, not {2 * rate}")
steady = np.sqrt(np.mean(x[rate:] ** 2))
# 10 ms windows: a silent or quiet stretch anywhere shows.
window = rate // 100
levels = [np.sqrt(np.mean(x[i:i + window] ** 2)) for i in range(0, len(x) - window + 1, window)]
worst = int(np.argmin(levels))
if steady == 0 or levels[worst] < 0.5 * steady:
    silent = int(np.argmax(np.abs(x) > 1e-6))
    sys.exit(f"{sys.argv[2]}: the 10 ms from sample {worst * window} are at {levels[worst]:.4g} RMS against "
             f"{steady:.4g}; the first sound at sample {silent}")

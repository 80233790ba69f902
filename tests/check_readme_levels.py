#!/usr/bin/python3
"""Runs the README's commands that denoise the demo's noisy signal
(`norvane render ... -i demo/noisy.wav`, `norvane denoise demo/noisy.wav`)
and checks that each output keeps the level and timing of the clean
signal under the noise: lined up with it to the sample, and its gain
against it within 1.5 dB. A window pair whose overlap-add is not 1 (Hann
at a quarter hop gives +3.5 dB) or a render without --align (late by the
graph's latency) fails; soft thresholding itself shrinks the signal by
about 1 dB.

Usage: check_readme_levels.py NORVANE README.md
"""
import os
import shlex
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

MOST_LAG = 4096
GAIN_DB = 1.5


def commands(readme):
    """The `$ norvane render|denoise` lines of the README's code blocks,
    continuation lines joined."""
    found, in_block, pending = [], False, ""
    for line in open(readme):
        if line.startswith("```"):
            in_block = not in_block
            continue
        if not in_block:
            continue
        line = pending + line.strip()
        if line.endswith("\\"):
            pending = line[:-1] + " "
            continue
        pending = ""
        words = shlex.split(line, comments=True)
        if words[:2] == ["$", "norvane"] and len(words) > 2 and words[2] in ("render", "denoise"):
            found.append(words[1:])
    return found


def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64) / (32768.0 if x.dtype == np.int16 else 1.0)
    return rate, x if x.ndim == 1 else x[:, 0]


def lag_and_gain(reference, output):
    """The lag (output later than reference, in samples) at which the
    output matches the reference best, and the least-squares gain there."""
    n = min(len(reference), len(output))
    spectrum = np.fft.rfft(output[:n], 2 * n) * np.conj(np.fft.rfft(reference[:n], 2 * n))
    correlation = np.fft.irfft(spectrum, 2 * n)
    lags = np.r_[np.arange(0, MOST_LAG), np.arange(-MOST_LAG, 0)]
    lag = int(lags[np.argmax(np.abs(correlation[lags]))])
    x = reference[: n - lag] if lag >= 0 else reference[-lag:n]
    y = output[lag:n] if lag >= 0 else output[: n + lag]
    return lag, float(np.dot(x, y) / np.dot(x, x))


def main():
    norvane, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    warnings.simplefilter("ignore", wavfile.WavFileWarning)
    faults, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="norvane-readme-") as work:
        subprocess.run([norvane, "demo", "-o", "demo", "-q"], cwd=work, check=True)
        _, clean = read(os.path.join(work, "demo", "clean.wav"))
        for words in commands(readme):
            if "demo/noisy.wav" not in words or "-o" not in words:
                continue
            output = words[words.index("-o") + 1]
            shown = " ".join(words)
            run = subprocess.run([norvane, *words[1:], "-q"], cwd=work, capture_output=True, text=True)
            if run.returncode != 0:
                faults.append("%s: exit status %d: %s" % (shown, run.returncode, run.stderr.strip()))
                continue
            lag, gain = lag_and_gain(clean, read(os.path.join(work, output))[1])
            checked += 1
            if lag != 0:
                faults.append("%s: the output is %d samples late" % (shown, lag))
            if abs(20 * np.log10(abs(gain))) > GAIN_DB:
                faults.append("%s: the output's gain is %+.2f dB" % (shown, 20 * np.log10(abs(gain))))
    if checked == 0:
        faults.append("%s holds no command that denoises demo/noisy.wav" % readme)
    for fault in faults:
        print(fault)
    print("%d commands, %d faults" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

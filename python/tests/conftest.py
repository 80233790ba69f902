"""Shared fixtures: the command to compare against, and sound files."""

import os
import subprocess
import warnings

import numpy as np
import pytest
import scipy.io.wavfile

import norvane

CLI = os.environ.get("NORVANE_CLI", "")


@pytest.fixture(scope="session")
def cli():
    """Runs `norvane ARGS...`; returns the completed process."""
    if not CLI or not os.path.exists(CLI):
        pytest.skip("the norvane command is not built")

    def run(*args, check=True):
        done = subprocess.run([CLI, *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"norvane {' '.join(map(str, args))} failed: {done.stderr}")
        return done

    return run


def signal(frames, channels=1, seed=0):
    """A test signal in -0.9 .. 0.9: decaying tones, clicks and noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / 48000.0
    columns = []
    for c in range(channels):
        tone = 0.4 * np.sin(2 * np.pi * (220 + 110 * c) * t) * np.exp(-3 * (t % 0.25))
        clicks = np.where(np.arange(frames) % 4000 == 17 * c, 0.8, 0.0)
        columns.append(tone + clicks + 0.05 * rng.standard_normal(frames))
    x = np.clip(np.stack(columns, axis=1), -0.9, 0.9)
    return x[:, 0] if channels == 1 else x


def write_wav(path, x, rate=48000):
    """Writes with scipy, in the array's own sample format (float32, float64,
    int16), so that the command reads the very samples the package gets."""
    scipy.io.wavfile.write(str(path), rate, x)
    return str(path)


def read_wav(path):
    with warnings.catch_warnings():
        # libsndfile adds a PEAK chunk, which scipy skips with a warning.
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, data = scipy.io.wavfile.read(str(path))
    return data


@pytest.fixture
def stereo():
    return signal(9000, channels=2).astype(np.float32)


@pytest.fixture
def mono():
    return signal(9000).astype(np.float32)


__all__ = ["signal", "write_wav", "read_wav", "norvane"]

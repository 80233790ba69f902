#!/usr/bin/python3
"""Our denoising chain against PyWavelets' round trip, on the same frames.

Runs bench_wavelets' chain benchmarks (DWT -> WT_SoftThreshold -> IDWT over
ten seconds at 48 kHz: 1875 frames of 1024 samples, hop 256, Hann window,
Daubechies 4) and, in the same process's core, PyWavelets' wavedec and
waverec with periodization on the same windowed frames of the same test
signal (Daubechies 4 is PyWavelets' "db2": four taps; all ten levels, as GSL
transforms them). Prints both costs per frame and their ratio.

Usage: bench/compare_pywt.py [--bench build/bench_wavelets] [--cpu N]
"""

import argparse
import json
import os
import subprocess
import sys
import time
import warnings

FRAME = 1024
HOP = 256
RATE = 48000
SECONDS = 10


def test_audio(np):
    """The benchmark's test signal (bench/support.cpp, test_signal): two
    partials, a hashed noise and a click every 4800 samples."""
    index = np.arange(SECONDS * RATE, dtype=np.uint64)
    with np.errstate(over="ignore"):
        h = index * np.uint64(0x9E3779B97F4A7C15)
        h ^= h >> np.uint64(29)
        h *= np.uint64(0xBF58476D1CE4E5B9)
        h ^= h >> np.uint64(32)
    noise = (h >> np.uint64(11)).astype(np.float64) / 9007199254740992.0 - 0.5
    t = index.astype(np.float64) / RATE
    click = np.where(index % np.uint64(4800) < np.uint64(16), 0.3, 0.0)
    x = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.2 * np.sin(2 * np.pi * 1375 * t) + 0.1 * noise + click
    return x.astype(np.float32)


def windowed_frames(np, audio):
    """Frame f ends after f hops, zeros before the signal begins; the Hann
    window as DWT builds it (angle step in single precision), applied in
    single precision and widened, as DWT does."""
    step = float(np.float32(6.2831855) / np.float32(FRAME))
    window = (0.5 - 0.5 * np.cos(np.arange(FRAME) * step)).astype(np.float32)
    padded = np.concatenate([np.zeros(FRAME, dtype=np.float32), audio])
    frames = []
    for f in range(1, len(audio) // HOP + 1):
        end = FRAME + f * HOP
        frames.append((padded[end - FRAME:end] * window).astype(np.float64))
    return frames


def pywt_per_frame(pywt, frames, repeats):
    levels = 10  # log2(1024): down to one scaling coefficient, as GSL goes
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        for frame in frames:
            coefficients = pywt.wavedec(frame, "db2", mode="periodization", level=levels)
            pywt.waverec(coefficients, "db2", mode="periodization")
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best / len(frames)


def ours_per_frame(bench):
    try:
        out = subprocess.run(
            [bench, "--benchmark_filter=^chain/render", "--benchmark_format=json", "--benchmark_repetitions=3",
             "--benchmark_report_aggregates_only=true"],
            check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        sys.exit(f"compare_pywt: {bench} not found; build it first (scripts/bench builds it)")
    except subprocess.CalledProcessError as e:
        sys.exit(f"compare_pywt: {bench} failed:\n{e.stderr}")
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median" and b["run_name"].startswith("chain/render"):
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            # The floor is timed between the renders, over the same frames.
            return b["real_time"] * scale / b["frames"], b["paired_floor_ms"] * 1e-3 / b["frames"]
    sys.exit(f"compare_pywt: {bench} reported no chain/render benchmark")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Our chain against PyWavelets' round trip on the same frames.")
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bench_wavelets"),
                        help="the bench_wavelets binary (default: build/bench_wavelets)")
    parser.add_argument("--cpu", type=int, help="run both on this core (default: wherever the system puts them)")
    parser.add_argument("--repeats", type=int, default=3, help="PyWavelets passes over the frames; the best counts")
    args = parser.parse_args()

    try:
        import numpy as np
        import pywt
    except ImportError as e:
        sys.exit(f"compare_pywt: {e.name} is missing (Debian: python3-numpy, python3-pywt; scripts/setup installs them)")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # the benchmark inherits it

    warnings.simplefilter("ignore")  # pywt warns that ten levels reach the boundary; periodization wraps
    frames = windowed_frames(np, test_audio(np))
    print(f"{len(frames)} frames of {FRAME} samples, hop {HOP}, Hann, Daubechies 4 (pywt 'db2'), periodization")
    chain, floor = ours_per_frame(args.bench)
    theirs = pywt_per_frame(pywt, frames, args.repeats)
    print(f"PyWavelets {pywt.__version__} wavedec + waverec: {theirs * 1e6:8.2f} µs per frame")
    print(f"our chain DWT -> WT_SoftThreshold -> IDWT:  {chain * 1e6:8.2f} µs per frame")
    print(f"GSL forward + inverse alone (the floor):    {floor * 1e6:8.2f} µs per frame")
    print(f"our chain is {theirs / chain:.1f} times as fast as PyWavelets' round trip (target: at least 5)")


if __name__ == "__main__":
    main()

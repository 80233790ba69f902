#!/usr/bin/python3
"""Times renders on one thread and on four at once, and checks that every
result equals the single-threaded one. The package releases the GIL while
audio is processed, so the four run side by side on four cores.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/thread_speedup.py [--seconds 10] [--repeat 3]
"""

import argparse
import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import norvane

CHAIN = "DWT frame=1024 hop=0.5 window=sine wavelet=daub8 | WT_SoftThreshold threshold=0.02 | IDWT"
RATE = 48000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds of stereo audio per render")
    parser.add_argument("--repeat", type=int, default=3, help="timings taken; the best counts")
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    inputs = [(0.1 * rng.standard_normal((int(args.seconds * RATE), 2))).astype(np.float32)
              for _ in range(args.threads)]
    graph = norvane.Graph.from_chain(CHAIN)
    render = lambda x: graph.render(x, RATE)  # noqa: E731
    expected = [render(x) for x in inputs]

    def best(run):
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            results = run()
            times.append(time.perf_counter() - start)
            assert all(np.array_equal(a, b) for a, b in zip(results, expected)), "results differ"
        return min(times)

    one = best(lambda: [render(x) for x in inputs])
    with ThreadPoolExecutor(args.threads) as pool:
        many = best(lambda: list(pool.map(render, inputs)))
    audio = args.threads * args.seconds
    print(f"{args.threads} renders of {args.seconds:g} s of stereo audio, {CHAIN}")
    print(f"  one thread:      {one:6.3f} s  ({audio / one:6.0f} x real time)")
    print(f"  {args.threads} threads:       {many:6.3f} s  ({audio / many:6.0f} x real time)")
    print(f"  speed-up:        {one / many:6.2f} x on {os.cpu_count()} cores; results equal")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Throughput of norvane.batch: files denoised per second by a plain loop in
one process against a local Dask cluster of worker processes, with the
results checked equal.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/batch_throughput.py [--files 32] [--seconds 10] [--workers 4]
"""

import argparse
import os
import tempfile
import time

import numpy as np

import norvane
from norvane import batch


def make_corpus(folder, files, seconds, rate=48000):
    rng = np.random.default_rng(0)
    t = np.arange(int(seconds * rate)) / rate
    paths = []
    for k in range(files):
        tone = 0.3 * np.sin(2 * np.pi * (200 + 20 * k) * t) * np.exp(-3 * (t % 0.5))
        x = (tone + 0.05 * rng.standard_normal(len(t))).astype(np.float32)
        path = os.path.join(folder, f"take{k:03d}.wav")
        norvane.write(path, x, rate)
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each file")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    with tempfile.TemporaryDirectory() as folder:
        paths = make_corpus(folder, args.files, args.seconds)
        audio = args.files * args.seconds

        start = time.perf_counter()
        loop = batch.denoise_files(paths, os.path.join(folder, "loop"), scheduler="sync")
        one = time.perf_counter() - start

        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, host="127.0.0.1") as cluster, Client(cluster) as client:
            batch.onsets_files(paths[: args.workers], client=client)  # workers warm: imports, module loaded
            start = time.perf_counter()
            spread = batch.denoise_files(paths, os.path.join(folder, "cluster"), client=client)
            many = time.perf_counter() - start

        assert all(r.ok for r in loop + spread)
        for a, b in zip(loop, spread):
            assert np.array_equal(norvane.read(a.output)[0], norvane.read(b.output)[0]), a.path

        print(f"norvane.batch.denoise_files over {args.files} files of {args.seconds:g} s (48 kHz mono)")
        print(f"  one process, plain loop:    {one:6.2f} s  {args.files / one:6.1f} files/s  {audio / one:6.0f} x real time")
        print(f"  local cluster, {args.workers} workers:   {many:6.2f} s  {args.files / many:6.1f} files/s  "
              f"{audio / many:6.0f} x real time")
        print(f"  speed-up {one / many:.2f} x on {os.cpu_count()} cores; outputs equal")


if __name__ == "__main__":
    main()

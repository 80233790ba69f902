#!/usr/bin/python3
"""`norvane onsets` and `norvane denoise` against the tools people would
otherwise use, timed side by side on the same file in one run, on one core.

The file: ten minutes at 48 kHz of drum hits (the first kit that
scripts/quality's material finds, at 120 BPM) under white noise at 10 dB
SNR, written as 32-bit float WAV, mono and stereo. Each command runs
`--repeat` times (default 3) pinned to one core (one row: two cores, for
the channels side by side; one: three cores, for the segments `norvane
onsets` measures side by side); the table gives the median
wall time, the times real time, the median CPU time (user + system, from
the process's own resource usage), and the peak resident memory (the
largest over the repetitions, read from /proc while each runs).

  onsets   `norvane onsets FILE`      against `aubioonset -i FILE` (hfc, its default)
  denoise  `norvane denoise FILE -o`  against PyWavelets' BayesShrink of the whole
                                     file (db8, soft; in a process of its own that
                                     reads the file, transforms, writes the result)

Usage: bench/compare_tools.py [--norvane build/norvane] [--cpu N] [--minutes M] [--repeat R] [--only JOB]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import quality_material as material  # noqa: E402

RATE = 48000

PYWT_BAYES = r"""
import sys, numpy as np, pywt, scipy.io.wavfile
rate, x = scipy.io.wavfile.read(sys.argv[1])
x = x.astype(np.float64)
def bayes(v):
    c = pywt.wavedec(v, "db8")
    sigma = np.median(np.abs(c[-1])) / 0.6745
    out = [c[0]]
    for d in c[1:]:
        sx = np.sqrt(max(np.mean(d ** 2) - sigma ** 2, 0.0))
        out.append(pywt.threshold(d, sigma ** 2 / sx if sx > 0 else np.max(np.abs(d)), "soft"))
    return pywt.waverec(out, "db8")[: len(v)]
y = bayes(x) if x.ndim == 1 else np.stack([bayes(x[:, c]) for c in range(x.shape[1])], axis=1)
scipy.io.wavfile.write(sys.argv[2], rate, y.astype(np.float32))
"""


def test_file(path, minutes, channels):
    _, groups = material.kits()[0]
    loop, _, _ = material.drum_sequence(groups, 120, 8, 1, RATE)
    n = int(minutes * 60 * RATE)
    x = np.tile(loop, n // len(loop) + 1)[:n]
    rng = np.random.default_rng(2)
    out = []
    for c in range(channels):
        noise = rng.standard_normal(n)
        out.append(x + noise * np.sqrt(np.mean(x ** 2) / 10 / np.mean(noise ** 2)))
    data = np.stack(out, axis=1) if channels > 1 else out[0]
    scipy.io.wavfile.write(path, RATE, (0.5 * data / np.max(np.abs(data))).astype(np.float32))


def peak_memory(pid):
    """The process's peak resident memory so far, in MB (VmHWM, which starts
    afresh at exec: a forked child's ru_maxrss would count this script's own
    pages from before the exec)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def timed(command, cpus):
    """CPU seconds (user + system), wall seconds and peak resident memory (MB)
    of one run on the cores `cpus`."""
    start = time.perf_counter()
    process = subprocess.Popen(["taskset", "-c", cpus] + command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    peak = 0.0
    while True:
        # Read while it runs: after it exits /proc has nothing for it.
        done, status, usage = os.wait4(process.pid, os.WNOHANG)
        if done:
            break
        seen = peak_memory(process.pid)
        if seen is not None:
            peak = max(peak, seen)
        time.sleep(0.005)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("compare_tools: %s failed (%d)" % (" ".join(command), process.returncode))
    return usage.ru_utime + usage.ru_stime, seconds, peak


def measure(command, cpus, repeat):
    runs = [timed(command, cpus) for _ in range(repeat)]
    return float(np.median([r[0] for r in runs])), float(np.median([r[1] for r in runs])), max(r[2] for r in runs)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--make":
        test_file(sys.argv[2], float(sys.argv[4]), int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--norvane", default=os.path.join(root, "build", "norvane"))
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", help="the rows whose job starts so (onsets, denoise, denoise, stereo)")
    args = parser.parse_args()
    seconds = args.minutes * 60
    with tempfile.TemporaryDirectory() as work:
        mono, stereo = os.path.join(work, "mono.wav"), os.path.join(work, "stereo.wav")
        # Made by a process of its own: a child forked from this one would
        # count the arrays' pages in its peak memory before it execs.
        for path, channels in ((mono, 1), (stereo, 2)):
            subprocess.run([sys.executable, os.path.abspath(__file__), "--make", path, str(channels), str(args.minutes)],
                           check=True, stderr=subprocess.DEVNULL)
        out = os.path.join(work, "out.wav")
        script = os.path.join(work, "bayes.py")
        with open(script, "w") as f:
            f.write(PYWT_BAYES)
        one, two = str(args.cpu), "%d,%d" % (args.cpu - 1, args.cpu)
        three = "%d-%d" % (args.cpu - 2, args.cpu)
        rows = [
            ("onsets, mono", "`norvane onsets`", one, [args.norvane, "onsets", mono]),
            ("onsets, mono", "`norvane onsets`, three cores", three, [args.norvane, "onsets", mono]),
            ("onsets, mono", "`aubioonset` (hfc)", one, ["aubioonset", "-i", mono]),
            ("denoise, mono", "`norvane denoise`", one, [args.norvane, "denoise", mono, "-o", out, "--quiet"]),
            ("denoise, mono", "`norvane denoise --fixed`", one,
             [args.norvane, "denoise", mono, "-o", out, "--quiet", "--fixed"]),
            ("denoise, mono", "PyWavelets BayesShrink", one, ["/usr/bin/python3", script, mono, out]),
            ("denoise, stereo", "`norvane denoise`", one, [args.norvane, "denoise", stereo, "-o", out, "--quiet"]),
            ("denoise, stereo", "`norvane denoise`, two cores", two,
             [args.norvane, "denoise", stereo, "-o", out, "--quiet"]),
            ("denoise, stereo", "PyWavelets BayesShrink", one, ["/usr/bin/python3", script, stereo, out]),
        ]
        if args.only:
            rows = [r for r in rows if r[0].startswith(args.only)]
        print("%g minutes at 48 kHz, on core %d (two cores: %d and %d; three: %s), median of %d runs\n"
              % (args.minutes, args.cpu, args.cpu - 1, args.cpu, three, args.repeat))
        print("| Job | Tool | CPU seconds | Wall seconds | Times real time | Peak memory (MB) |")
        print("|---|---|---:|---:|---:|---:|")
        for job, tool, cpus, command in rows:
            cpu, wall, memory = measure(command, cpus, args.repeat)
            print("| %s | %s | %.2f | %.2f | %.0f | %.0f |" % (job, tool, cpu, wall, seconds / wall, memory))
            sys.stdout.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Derived figures from a bench_wavelets JSON file.

  module overhead   (frame block of DWT + frame block of IDWT)
                    / (GSL forward + GSL inverse), per wavelet and size
  unit share        one frame of each WT_ unit / one GSL forward transform
  cost per coefficient, module and floor, and how flat it stays
  the denoising chain rendered: real-time factor, against its floor, and
  its worst block against the block period

Each figure is checked against its target and printed as Markdown tables.
With --plot, also draws cost per coefficient against transform size (PNG).

Usage: bench/report.py RESULTS.json [--plot FILE.png] [--markdown FILE.md]
"""

import argparse
import json
import re
import sys

WAVELETS = ["haar", "daub4", "daub20", "bspline202"]
WAVELET_LABELS = {
    "haar": "Haar",
    "daub4": "Daubechies 4",
    "daub20": "Daubechies 20",
    "bspline202": "B-spline 2.2",
}
TARGET_WAVELET = "daub4"
TARGET_SIZE = 1024
FLAT_FROM = 256

# Unit share targets, as fractions of one raw forward transform.
UNIT_TARGETS = {
    "WT_MagAbove": 0.05,
    "WT_MagBelow": 0.05,
    "WT_MagClip": 0.05,
    "WT_SoftThreshold": 0.05,
    "WT_FilterScale": 0.05,
    "WT_TimeWipe": 0.05,
    "WT_Mul": 0.05,
    "WT_Freeze:recording": 0.05,
    "WT_Freeze:frozen": 0.05,
    "WT_Onset": 0.20,
    "WT_ModulusSum": 0.20,
    "WT_Transient": 0.75,
}
OVERHEAD_AT_TARGET = 1.10
OVERHEAD_FROM_256 = 1.25
CHAIN_AGAINST_FLOOR = 1.15
# The whole process, with the units on the module's own kernels, against
# GSL's transforms of the same frames.
PROCESS_AGAINST_FLOOR = 0.30

TIME_UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Results:
    """Time (ns) and counters of each benchmark, by its name without the
    /manual_time and /repeats:N that Google Benchmark appends. Of repeated
    runs the median counts: it ignores the odd repetition that an
    interruption slowed down."""

    def __init__(self, path):
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, json.JSONDecodeError) as e:
            sys.exit(f"report: cannot read {path}: {e}")
        self.context = data.get("context", {})
        self.time = {}
        self.counters = {}
        medians = set()
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                sys.exit(f"report: {b['name']} failed: {b.get('error_message', '')}")
            is_median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
            if b.get("run_type") == "aggregate" and not is_median:
                continue
            name = re.sub(r"/(manual_time|repeats:\d+|iterations:\d+)", "", b.get("run_name", b["name"]))
            if name in medians and not is_median:
                continue
            if is_median:
                medians.add(name)
            self.time[name] = b["real_time"] * TIME_UNITS[b.get("time_unit", "ns")]
            self.counters[name] = b

    def get(self, name):
        return self.time.get(name)

    def sizes(self):
        found = set()
        for name in self.time:
            parts = name.split("/")
            if parts[0] == "floor":
                found.add(int(parts[-1]))
        return sorted(found)

    def units(self):
        seen = set()
        for name in self.time:
            parts = name.split("/")
            if parts[0] == "unit_frame":
                seen.add(parts[1])
        order = list(UNIT_TARGETS)
        return sorted(seen, key=lambda u: (order.index(u) if u in order else len(order), u))


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def pair(results, group, first, second, wavelet, n):
    a = results.get(f"{group}/{first}/{wavelet}/{n}")
    b = results.get(f"{group}/{second}/{wavelet}/{n}")
    return None if a is None or b is None else a + b


def module_time(results, wavelet, n):
    return pair(results, "frame_block", "DWT", "IDWT", wavelet, n)


def floor_time(results, wavelet, n):
    return pair(results, "floor", "forward", "inverse", wavelet, n)


def fmt(value, form):
    return "—" if value is None else format(value, form)


def verdict(value, limit):
    if value is None:
        return "not measured"
    return "met" if value <= limit else "MISSED"


class Report:
    def __init__(self, results):
        self.r = results
        self.lines = []
        self.targets = []  # (what, value text, limit text, verdict)

    def out(self, text=""):
        self.lines.append(text)

    def target(self, what, value, limit, form):
        self.targets.append((what, fmt(value, form), format(limit, form), verdict(value, limit)))

    def wavelet_table(self, title, sizes, cell):
        """A table with a row per size and a column per wavelet; cell(w, n)
        gives each entry's text."""
        self.out(f"### {title}")
        self.out()
        self.out("| size | " + " | ".join(WAVELET_LABELS[w] for w in WAVELETS) + " |")
        self.out("|---:|" + "---:|" * len(WAVELETS))
        for n in sizes:
            self.out(f"| {n} | " + " | ".join(cell(w, n) for w in WAVELETS) + " |")
        self.out()

    def machine(self):
        c = self.r.context
        caches = ", ".join(
            f"L{x['level']} {x['size'] // 1024} KiB" for x in c.get("caches", []) if x.get("type") != "Instruction"
        )
        self.out(f"Machine: {c.get('num_cpus', '?')} cores at {c.get('mhz_per_cpu', '?')} MHz ({caches}); "
                 f"run {c.get('date', '?')}, one benchmark at a time on one core; "
                 f"medians of the repetitions, which ran interleaved in random order.")
        self.out()

    def measured_sizes(self, least=0):
        return [n for n in self.r.sizes()
                if n >= least and any(module_time(self.r, w, n) is not None for w in WAVELETS)]

    def overhead(self):
        sizes = self.measured_sizes()
        if not sizes:
            return
        self.wavelet_table("Module overhead: (DWT frame block + IDWT frame block) / (GSL forward + inverse)", sizes,
                           lambda w, n: fmt(ratio(module_time(self.r, w, n), floor_time(self.r, w, n)), ".3f"))
        at = ratio(module_time(self.r, TARGET_WAVELET, TARGET_SIZE), floor_time(self.r, TARGET_WAVELET, TARGET_SIZE))
        self.target(f"module overhead, {WAVELET_LABELS[TARGET_WAVELET]}, {TARGET_SIZE}", at, OVERHEAD_AT_TARGET,
                    ".3f")
        worst = [ratio(module_time(self.r, TARGET_WAVELET, n), floor_time(self.r, TARGET_WAVELET, n))
                 for n in sizes if n >= FLAT_FROM]
        worst = [x for x in worst if x is not None]
        self.target(f"module overhead, {WAVELET_LABELS[TARGET_WAVELET]}, worst size from {FLAT_FROM}",
                    max(worst) if worst else None, OVERHEAD_FROM_256, ".3f")

    def unit_shares(self):
        units = self.r.units()
        if not units:
            return
        forward = self.r.get(f"floor/forward/{TARGET_WAVELET}/{TARGET_SIZE}")
        self.out(f"### One frame of each unit, {TARGET_SIZE} coefficients, "
                 f"as a share of one GSL forward transform ({WAVELET_LABELS[TARGET_WAVELET]}, {fmt(forward, '.0f')} ns)")
        self.out()
        self.out("| unit | time (ns) | share | target |")
        self.out("|---|---:|---:|---:|")
        for u in units:
            t = self.r.get(f"unit_frame/{u}/{TARGET_WAVELET}/{TARGET_SIZE}")
            share = ratio(t, forward)
            limit = UNIT_TARGETS.get(u)
            self.out(f"| `{u}` | {fmt(t, '.0f')} | {fmt(None if share is None else 100 * share, '.1f')} % | "
                     f"{'—' if limit is None else format(100 * limit, '.0f') + ' %'} |")
            if limit is not None:
                self.target(f"`{u}` share", None if share is None else 100 * share, 100 * limit, ".1f")
        self.out()

    def per_coefficient(self):
        sizes = self.measured_sizes(FLAT_FROM)
        if not sizes:
            return
        def per(time, n):
            return fmt(None if time is None else time / n, ".2f")

        self.wavelet_table("Cost per coefficient (ns): module (DWT + IDWT frame blocks) / floor (GSL forward + inverse)",
                           sizes, lambda w, n: f"{per(module_time(self.r, w, n), n)} / {per(floor_time(self.r, w, n), n)}")
        spreads = []
        for w in WAVELETS:
            per = [module_time(self.r, w, n) / n for n in sizes if module_time(self.r, w, n) is not None]
            floor_per = [floor_time(self.r, w, n) / n for n in sizes if floor_time(self.r, w, n) is not None]
            if per and floor_per:
                spreads.append(f"{WAVELET_LABELS[w]} {max(per) / min(per):.2f} (floor {max(floor_per) / min(floor_per):.2f})")
        self.out(f"Largest / smallest cost per coefficient from {sizes[0]} to {sizes[-1]}: " + "; ".join(spreads) + ".")
        self.out()

    def chain(self):
        render = self.r.get("chain/render")
        if render is None:
            return
        c = self.r.counters["chain/render"]
        # The floor, timed alternately with the renders.
        floor = c["paired_floor_ms"] * 1e6
        audio = c.get("audio_seconds", 10.0)
        frames = c.get("frames")
        self.out("### The chain DWT → WT_SoftThreshold → IDWT over 10 s at 48 kHz "
                 "(frame 1024, hop 1/4, Hann, Daubechies 4, block 64)")
        self.out()
        self.out("| figure | value |")
        self.out("|---|---:|")
        self.out(f"| render time | {render / 1e6:.2f} ms |")
        self.out(f"| real-time factor (chains one core runs in real time) | {audio * 1e9 / render:.0f} |")
        if frames:
            self.out(f"| per frame ({frames:.0f} frames) | {render / frames / 1e3:.2f} µs |")
        self.out(f"| floor: GSL forward + inverse of the same frames, timed between the renders | {floor / 1e6:.2f} ms "
                 f"({audio * 1e9 / floor:.0f} × real time) |")
        self.out(f"| render / floor | {render / floor:.3f} |")
        self.out(f"| median frame block | {c.get('median_frame_block_us', 0):.1f} µs |")
        if "median_other_block_us" in c:
            self.out(f"| median block between frames | {1e3 * c['median_other_block_us']:.0f} ns |")
        worst = c.get("worst_block_us")
        period = c.get("block_period_us")
        if worst is not None and period:
            self.out(f"| worst block of a render / block period | {worst:.1f} µs / {period:.0f} µs "
                     f"= {100 * worst / period:.1f} % |")
        self.out()
        self.target("chain render / floor", ratio(render, floor), CHAIN_AGAINST_FLOOR, ".3f")

    def process(self, cores="one core", results=None):
        r = results or self.r
        rows = [(name, label) for name, label in
                [("process/render_new_file", "`norvane render` to a new file (`-o out.wav`: fsync and rename)"),
                 ("process/render", "`norvane render` over the last run's file (the rename frees its blocks)"),
                 ("process/render_to_stdout", "`norvane render -o -`, standard output on a file")]
                if r.get(name) is not None]
        if not rows:
            return
        self.out("### The whole process: `norvane render` of the chain over 120 s at 48 kHz, "
                 f"start to exit, reading and writing 32-bit float WAV, on {cores}")
        self.out()
        self.out("| run | time | floor (GSL on the same frames, timed between the runs) | run / floor |")
        self.out("|---|---:|---:|---:|")
        for name, label in rows:
            run = r.get(name)
            floor = r.counters[name]["paired_floor_ms"] * 1e6
            self.out(f"| {label} | {run / 1e6:.0f} ms | {floor / 1e6:.0f} ms | {run / floor:.3f} |")
        self.out()
        for name, label in rows:
            run = r.get(name)
            floor = r.counters[name]["paired_floor_ms"] * 1e6
            self.target(f"{name} / floor, {cores}", ratio(run, floor), PROCESS_AGAINST_FLOOR, ".3f")

    def kernels(self):
        """The transform alone, one frame: GSL's functions and the module's
        kernels at each level measured, forward + inverse, in one run."""
        found = {}
        for name, t in self.r.time.items():
            parts = name.split("/")
            if parts[0] == "kernels" and len(parts) >= 4:
                found[(parts[1], parts[2], int(parts[3]))] = t
        if not found:
            return
        levels = [l for l in ("gsl", "sse2", "avx2", "avx512") if any(k[0] == l for k in found)]
        self.out("### The transform alone, one frame, forward + inverse: µs (times faster than GSL)")
        self.out()
        self.out("| wavelet, size | " + " | ".join(levels) + " |")
        self.out("|---|" + "---:|" * len(levels))
        for w, n in sorted({(k[1], k[2]) for k in found}, key=lambda k: (WAVELETS.index(k[0]) if k[0] in WAVELETS else 99, k[1])):
            gsl = found.get(("gsl", w, n))
            cells = []
            for l in levels:
                t = found.get((l, w, n))
                cells.append("—" if t is None else f"{t / 1e3:.2f}" + ("" if l == "gsl" or gsl is None else f" ({gsl / t:.1f} ×)"))
            self.out(f"| {WAVELET_LABELS.get(w, w)}, {n} | " + " | ".join(cells) + " |")
        self.out()

    def summary(self):
        if not self.targets:
            self.out("No figures: the results hold none of the benchmarks this report reads.")
            return
        self.out("### Targets")
        self.out()
        self.out("| figure | measured | target (at most) | |")
        self.out("|---|---:|---:|---|")
        for what, value, limit, result in self.targets:
            self.out(f"| {what} | {value} | {limit} | {result} |")
        self.out()


def plot(results, path):
    """Draws the plot; False when the results hold no size to draw."""
    drawable = [n for n in results.sizes()
                if any(module_time(results, w, n) is not None and floor_time(results, w, n) is not None
                       for w in WAVELETS)]
    if not drawable:
        return False
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("report: --plot needs matplotlib (Debian: python3-matplotlib; scripts/setup installs it)")
    sizes = results.sizes()
    fig, ax = plt.subplots(figsize=(8, 6), dpi=100)
    colours = {"haar": "tab:blue", "daub4": "tab:orange", "daub20": "tab:green", "bspline202": "tab:red"}
    for w in WAVELETS:
        pts = [(n, module_time(results, w, n), floor_time(results, w, n)) for n in sizes]
        pts = [(n, m, f) for n, m, f in pts if m is not None and f is not None]
        if not pts:
            continue
        xs = [n for n, _, _ in pts]
        ax.plot(xs, [m / n for n, m, _ in pts], "-o", color=colours[w], markersize=4,
                label=f"{WAVELET_LABELS[w]}: DWT + IDWT frame blocks")
        ax.plot(xs, [f / n for n, _, f in pts], "--", color=colours[w], alpha=0.7,
                label=f"{WAVELET_LABELS[w]}: GSL forward + inverse")
    ax.set_xscale("log", base=2)
    ax.set_xticks(sizes)
    ax.set_xticklabels([str(n) for n in sizes], rotation=45)
    ax.set_ylim(bottom=0)
    ax.set_xlabel("transform size (coefficients)")
    ax.set_ylabel("ns per coefficient (analysis + resynthesis)")
    ax.set_title("Cost per coefficient: the module's frame blocks against GSL's transforms")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8, ncol=2, loc="upper center", bbox_to_anchor=(0.5, -0.2))
    fig.tight_layout()
    fig.savefig(path)
    return True


def main():
    parser = argparse.ArgumentParser(description="Derived figures from a bench_wavelets JSON file.")
    parser.add_argument("results", help="JSON written by bench_wavelets --benchmark_out=FILE")
    parser.add_argument("--plot", metavar="FILE.png", help="also draw cost per coefficient against size")
    parser.add_argument("--markdown", metavar="FILE.md", help="also write the tables to this file")
    parser.add_argument("--two-cores", metavar="FILE",
                        help="JSON of the whole-process benchmarks run with two cores allowed")
    args = parser.parse_args()

    results = Results(args.results)
    report = Report(results)
    report.machine()
    report.chain()
    report.process()
    if args.two_cores:
        report.process("two cores (the floor on one)", Results(args.two_cores))
    report.overhead()
    report.unit_shares()
    report.per_coefficient()
    report.kernels()
    report.summary()
    text = "\n".join(report.lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.plot:
        if plot(results, args.plot):
            print(f"plot: {args.plot}")
        else:
            print("plot: the results hold no frame block with its floor, so there is nothing to draw")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Draws the scalogram of a noisy signal before and after WT_SoftThreshold,
from the frames the package hands out, with matplotlib.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/scalogram_plot.py docs/images/python-scalogram.png
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import norvane  # noqa: E402

RATE = 48000
FRAME, HOP = 1024, 512
CHAIN = (f"DWT frame={FRAME} hop={HOP / FRAME} window=sine wavelet=daub8"
         " | WT_SoftThreshold threshold=0.08 | IDWT")


def test_signal(seconds=2.0, seed=1):
    """Two decaying notes a second, a click every half second, white noise."""
    t = np.arange(int(seconds * RATE)) / RATE
    notes = sum(0.3 * np.sin(2 * np.pi * f * t) * np.exp(-4 * ((t - s) % 1.0)) * (t >= s)
                for f, s in [(440, 0.0), (660, 0.5)])
    clicks = np.where(np.arange(len(t)) % (RATE // 2) == 1000, 0.9, 0.0)
    noise = 0.03 * np.random.default_rng(seed).standard_normal(len(t))
    return (notes + clicks + noise).astype(np.float32)


def level_image(frames, starts, total, column=256):
    """Rows: the scale levels, finest on top; columns: `column` samples of
    time. Each frame fills the hop around its centre, where its window is
    high, and each coefficient the stretch of the frame it describes; where
    a column spans several coefficients (the fine levels) it shows the
    largest, so that a click stays visible."""
    levels = int(np.log2(frames.shape[1]))
    image = np.full((levels, total // column), np.nan)
    for row, start in zip(frames, np.round(starts * RATE).astype(int)):
        centre = start + FRAME // 2
        cols = np.arange(max((centre - HOP // 2) // column, 0), min((centre + HOP // 2) // column, image.shape[1]))
        where = cols * column + column // 2 - start  # sample within the frame
        for j, coefficients in enumerate(norvane.levels(row)[1:]):
            magnitude = np.abs(coefficients)
            if len(magnitude) > FRAME // column:
                magnitude = magnitude.reshape(FRAME // column, -1).max(axis=1)
            index = np.clip(where * len(magnitude) // FRAME, 0, len(magnitude) - 1)
            image[levels - 1 - j, cols] = magnitude[index]
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="PNG file to write")
    args = parser.parse_args()

    x = test_signal()
    before, t0 = norvane.scalogram(x, RATE, CHAIN, "WT_SoftThreshold", times=True)
    after, t1 = norvane.scalogram(x, RATE, CHAIN, "IDWT", times=True)
    images = [level_image(before, t0, len(x)), level_image(after, t1, len(x))]
    loudest = max(np.nanmax(i) for i in images)

    fig, axes = plt.subplots(2, 1, figsize=(10, 6), sharex=True, constrained_layout=True)
    for ax, image, title in zip(axes, images, ["frames reaching WT_SoftThreshold", "frames after it (reaching IDWT)"]):
        db = 20 * np.log10(np.maximum(image, 1e-12) / loudest)
        shown = ax.imshow(db, aspect="auto", origin="upper", vmin=-60, vmax=0, cmap="viridis",
                          extent=[0, len(x) / RATE, 0.5, image.shape[0] + 0.5], interpolation="nearest")
        ax.set_yticks(range(1, image.shape[0] + 1), [str(l) for l in range(image.shape[0])])
        ax.set_ylabel("scale level")
        ax.set_title(title)
    axes[-1].set_xlabel("time (s)")
    fig.colorbar(shown, ax=axes, label="dB below the loudest coefficient")
    fig.suptitle(CHAIN, fontsize=9)
    fig.savefig(args.output, dpi=80)
    print(f"{args.output}: {len(before)} frames before and after the threshold")


if __name__ == "__main__":
    main()

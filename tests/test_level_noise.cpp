// The level-wise noise estimate: frames of coefficients drawn with a known
// deviation per scale level (white, pink and steeper noise), with and
// without a loud signal filling the coarse levels, and windowed as the
// module's DWT windows them.
#include "tools/analysis/level_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace norvane::test {
namespace {

constexpr int levels = 9;
constexpr int size = 1 << levels;

std::vector<double> hann() {
    std::vector<double> w(size);
    for (int i = 0; i < size; ++i) w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
    return w;
}

double deviation(double finest, double slope, int level) { return finest * std::exp2(slope * (levels - 1 - level)); }

// `frames` frames of Gaussian noise of deviation(finest, slope, j) at each
// level j, plus (where `signal` > 0) a sparse signal of that size in the
// coarsest five levels: a quarter of their coefficients, as a tone or a
// vowel would fill them.
LevelNoise estimate(double finest, double slope, double signal, const std::vector<double> &window, int frames = 400) {
    std::mt19937 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    LevelNoiseEstimator estimator(levels);
    std::vector<float> frame(size);
    for (int f = 0; f < frames; ++f) {
        for (int j = 0, first = 1; j < levels; ++j, first *= 2)
            for (int k = 0; k < first; ++k) {
                double c = deviation(finest, slope, j) * normal(rng);
                if (signal > 0.0 && j < 5 && uniform(rng) < 0.25) c += signal * normal(rng);
                frame[static_cast<std::size_t>(first + k)] =
                    static_cast<float>(c * window[static_cast<std::size_t>(k * (size / first))]);
            }
        estimator.add_frame(frame.data(), size, window);
    }
    return estimator.result();
}

TEST(LevelNoise, RecoversTheDeviationOfEachLevelOfColouredNoise) {
    const std::vector<double> flat(size, 1.0);
    struct Case {
        const char *name;
        double finest, slope, signal;
        const std::vector<double> window;
    };
    const Case cases[] = {
        {"white", 1e-3, 0.0, 0.0, flat},
        {"pink", 1e-3, 0.5, 0.0, flat},
        {"steeper than pink", 2e-4, 0.6, 0.0, flat},
        {"white, Hann window", 1e-3, 0.0, 0.0, hann()},
        {"pink, Hann window", 1e-2, 0.5, 0.0, hann()},
        {"white under a loud signal", 1e-3, 0.0, 0.5, hann()},
        {"pink under a loud signal", 1e-3, 0.5, 0.5, hann()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LevelNoise noise = estimate(c.finest, c.slope, c.signal, c.window);
        ASSERT_EQ(noise.sigma.size(), static_cast<std::size_t>(levels));
        EXPECT_NEAR(noise.slope, c.slope, 0.06);
        // The finest levels hold thousands of coefficients and are noise
        // alone: within a few per cent. The coarse ones are extrapolated
        // under the signal, with the slope's error growing with distance.
        for (int j = 0; j < levels; ++j) {
            const double truth = deviation(c.finest, c.slope, j);
            const double tolerance = j >= levels - 3 ? 0.05 : 0.06 * (levels - j);
            EXPECT_NEAR(std::log(noise.sigma[static_cast<std::size_t>(j)] / truth), 0.0, tolerance) << "level " << j;
        }
    }
}

TEST(LevelNoise, WhatRisesFasterThanNoiseCanIsTakenForASignal) {
    // Estimates that rise toward the coarse levels faster than the model
    // allows are read as a signal filling the coarser levels (dense music
    // does this): the model is flat under the lowest of them, so the
    // finest level keeps its noise and no level gets more than its truth;
    // a recording then loses nothing to an extrapolation.
    const double slopes[] = {0.7, 0.8, 1.0};
    for (const double slope : slopes) {
        SCOPED_TRACE(slope);
        const LevelNoise noise = estimate(2e-4, slope, 0.0, hann());
        EXPECT_DOUBLE_EQ(noise.slope, 0.0);
        EXPECT_NEAR(noise.sigma[levels - 1] / deviation(2e-4, slope, levels - 1), 1.0, 0.05);
        for (int j = 0; j < levels; ++j)
            EXPECT_LE(noise.sigma[static_cast<std::size_t>(j)], 1.05 * deviation(2e-4, slope, j)) << "level " << j;
    }
}

TEST(LevelNoise, HistogramMedianMatchesTheExactMedian) {
    std::mt19937 rng(3);
    std::lognormal_distribution<double> spread(-6.0, 2.0);
    MagnitudeHistogram histogram;
    std::vector<double> values;
    for (int i = 0; i < 20001; ++i) {
        values.push_back(spread(rng));
        histogram.add(values.back());
    }
    histogram.add(0.0);
    histogram.add(-1.0);
    std::nth_element(values.begin(), values.begin() + 10001, values.end());
    EXPECT_NEAR(histogram.median() / values[10001], 1.0, 0.005);
    EXPECT_EQ(MagnitudeHistogram().median(), 0.0);
}

TEST(LevelNoise, FitKeepsEachLevelAtOrBelowItsOwnEstimate) {
    // The two finest levels say white noise at 1; a coarse level lower than
    // the model (a level the signal does not fill is still noise) keeps
    // its own, and a level without an estimate takes the model.
    const LevelNoise noise = fit_level_noise({0.0, 0.5, 3.0, 1.0, 1.0}, 2);
    EXPECT_DOUBLE_EQ(noise.slope, 0.0);
    const std::vector<double> expected = {1.0, 0.5, 1.0, 1.0, 1.0};
    for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(noise.sigma[j], expected[j], 1e-12) << j;
}

TEST(LevelNoise, TheNoiseIsReadFromTheFinestLevelThatCarriesIt) {
    // Estimates coarsest first. A level more than 20 dB under the next
    // coarser one holds almost no noise (a recording band-limited below its
    // band); the fit starts at the finest level that is not, and the empty
    // ones keep their own estimates.
    const struct {
        const char *name;
        std::vector<double> estimate;
        int noise_level;
        double slope;
    } cases[] = {
        {"white", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, 5, 0.0},
        {"pink", {5.66, 4.0, 2.83, 2.0, 1.41, 1.0}, 5, 0.5},
        {"a signal in the coarse levels", {40.0, 30.0, 20.0, 1.0, 1.0, 1.0}, 5, 0.0},
        {"the finest level empty", {1.0, 1.0, 1.0, 1.0, 1.0, 0.001}, 4, 0.0},
        // Steeper than noise can be (a line of 0.774): flat, under the finest.
        {"a little under the next is not empty", {1.0, 1.0, 1.0, 1.0, 1.0, 0.2}, 5, 0.0},
        {"the two finest empty", {1.0, 1.0, 1.0, 1.0, 0.05, 0.001}, 3, 0.0},
        {"no coefficient in the finest", {1.0, 1.0, 1.0, 1.0, 1.0, 0.0}, 4, 0.0},
        // Within the four finest: below them the levels are the signal's.
        {"every fine level empty", {1.0, 1.0, 1e-2, 1e-4, 1e-6, 1e-8}, 2, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finest_noise_level(c.estimate), c.noise_level);
        const LevelNoise noise = fit_level_noise(c.estimate);
        EXPECT_EQ(noise.noise_level, c.noise_level);
        EXPECT_NEAR(noise.slope, c.slope, 0.01);
        const auto first = static_cast<std::size_t>(c.noise_level);
        EXPECT_NEAR(noise.sigma[first], c.estimate[first], 0.02 * c.estimate[first]);
        for (std::size_t j = first + 1; j < c.estimate.size(); ++j)
            if (c.estimate[j] > 0.0) {
                EXPECT_LE(noise.sigma[j], c.estimate[j]) << j;
            }
    }
}

} // namespace
} // namespace norvane::test

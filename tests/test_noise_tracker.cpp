// The running noise estimate of a live stream: close to the true level of
// white noise whatever else plays in the coarse levels, unmoved by a short
// loud stretch, and in the learn and hold modes the level of a noise-only
// stretch, kept while louder noise follows.
#include "tools/analysis/noise_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace norvane;

namespace {

constexpr int frame = 256;

// A frame as an unwindowed orthonormal DWT gives it for white noise of
// deviation `sigma`: every coefficient of that deviation; `coarse` adds a
// loud signal to the coarse half (the finest level is the upper half).
std::vector<float> noise_frame(std::mt19937 &random, double sigma, double coarse = 0.0) {
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<float> f(frame);
    for (int i = 0; i < frame; ++i)
        f[static_cast<std::size_t>(i)] = static_cast<float>(normal(random) + (i < frame / 2 ? coarse : 0.0));
    return f;
}

TEST(NoiseTracker, FollowsTheLevelOfWhiteNoise) {
    struct Case {
        double sigma, coarse;
    };
    for (const Case c : {Case{0.001, 0.0}, Case{0.05, 0.0}, Case{0.05, 10.0}, Case{0.3, 1.0}}) {
        SCOPED_TRACE(c.sigma);
        std::mt19937 random(7);
        NoiseTracker tracker(frame);
        EXPECT_EQ(tracker.estimate(), 0.0);
        for (int k = 0; k < 200; ++k) tracker.add_frame(noise_frame(random, c.sigma, c.coarse));
        EXPECT_NEAR(tracker.estimate() / c.sigma, 1.0, 0.05);
    }
}

TEST(NoiseTracker, AShortLoudStretchDoesNotMoveTheRunningEstimate) {
    std::mt19937 random(8);
    NoiseTracker tracker(frame);
    for (int k = 0; k < 100; ++k) tracker.add_frame(noise_frame(random, 0.01));
    // Fewer than half of the remembered frames: the median stays.
    for (int k = 0; k < 25; ++k) tracker.add_frame(noise_frame(random, 0.5));
    EXPECT_NEAR(tracker.running() / 0.01, 1.0, 0.1);
    // A lasting change is followed.
    for (int k = 0; k < 60; ++k) tracker.add_frame(noise_frame(random, 0.5));
    EXPECT_NEAR(tracker.running() / 0.5, 1.0, 0.1);
}

TEST(NoiseTracker, AFrameWithANonFiniteSampleLeavesTheEstimateAlone) {
    // Half the finest level NaN: sorting it would give any value at all.
    for (const float bad : {NAN, INFINITY}) {
        for (const int count : {1, frame / 4}) {
            SCOPED_TRACE(count);
            std::mt19937 random(10);
            NoiseTracker tracker(frame);
            tracker.set_mode(NoiseMode::learn);
            for (int k = 0; k < 20; ++k) tracker.add_frame(noise_frame(random, 0.02));
            const double running = tracker.running(), learned = tracker.learned();
            for (int k = 0; k < 40; ++k) {
                std::vector<float> f = noise_frame(random, 0.4);
                std::fill_n(f.begin() + frame / 2, count, bad);
                tracker.add_frame(f);
            }
            EXPECT_EQ(tracker.running(), running);
            EXPECT_EQ(tracker.learned(), learned);
        }
    }
}

TEST(NoiseTracker, LearnsANoiseOnlyStretchAndHoldsIt) {
    std::mt19937 random(9);
    NoiseTracker tracker(frame);
    for (int k = 0; k < 40; ++k) tracker.add_frame(noise_frame(random, 0.2));
    tracker.set_mode(NoiseMode::learn);
    for (int k = 0; k < 40; ++k) tracker.add_frame(noise_frame(random, 0.02));
    EXPECT_NEAR(tracker.estimate() / 0.02, 1.0, 0.05) << "only the stretch since learning began counts";
    tracker.set_mode(NoiseMode::hold);
    for (int k = 0; k < 100; ++k) tracker.add_frame(noise_frame(random, 0.2));
    EXPECT_NEAR(tracker.estimate() / 0.02, 1.0, 0.05);
    EXPECT_NEAR(tracker.running() / 0.2, 1.0, 0.1);
    tracker.set_mode(NoiseMode::running);
    EXPECT_NEAR(tracker.estimate() / 0.2, 1.0, 0.1);
    // A restored session: the held level comes back without frames.
    NoiseTracker restored(frame);
    restored.set_mode(NoiseMode::hold);
    restored.set_learned(0.02);
    EXPECT_DOUBLE_EQ(restored.estimate(), 0.02);
    // Hold with nothing learned follows the input.
    NoiseTracker fresh(frame);
    fresh.set_mode(NoiseMode::hold);
    for (int k = 0; k < 40; ++k) fresh.add_frame(noise_frame(random, 0.1));
    EXPECT_NEAR(fresh.estimate() / 0.1, 1.0, 0.1);
}

} // namespace

// Frame-by-frame thresholds: frames whose levels hold coefficients of known
// mean square, so that every threshold can be worked out by hand.
#include "tools/analysis/frame_threshold.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvane::test {
namespace {

// A frame of 8 coefficients (3 levels) whose level j holds +-a[j].
std::vector<float> frame(double a0, double a1, double a2) {
    const double a[] = {a0, a1, a2};
    std::vector<float> f(8, 0.0f);
    for (int j = 0, first = 1; j < 3; ++j, first *= 2)
        for (int i = first; i < 2 * first; ++i) f[static_cast<std::size_t>(i)] = static_cast<float>(i % 2 ? a[j] : -a[j]);
    return f;
}

constexpr double noise = 0.1;
constexpr double largest = 5.0;
constexpr double factor = 2.0;

// BayesShrink of a neighbourhood whose mean square is `m`.
double bayes(double m) {
    const double s = std::sqrt(m - noise * noise);
    return factor * noise * noise / s;
}

TEST(FrameThresholds, EachFrameGetsTheThresholdOfItsNeighbourhoodOnceItsSuccessorsHaveCome) {
    FrameThresholds thresholds({noise, noise, noise}, {largest, largest, largest}, {factor, 1.0, 1, 0.0});
    EXPECT_EQ(thresholds.delay_frames(), 1);
    // Three frames of noise alone, then three loud ones.
    const double a[] = {noise, noise, noise, 0.5, 0.5, 0.5};
    struct Expect {
        bool ready;
        double total; // of every level (all levels alike here)
    };
    const Expect expected[] = {
        {false, 0.0},                                       // frame 0 waits for frame 1
        {true, largest},                                    // frame 0 from frames 0, 1: noise alone
        {true, largest},                                    // frame 1 from 0 .. 2
        {true, bayes((0.01 + 0.01 + 0.25) / 3)},            // frame 2 from 1 .. 3
        {true, bayes((0.01 + 0.25 + 0.25) / 3)},            // frame 3 from 2 .. 4
        {true, bayes(0.25)},                                // frame 4 from 3 .. 5
    };
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const std::vector<float> x = frame(a[f], a[f], a[f]);
        ASSERT_EQ(thresholds.push(x.data(), 8), expected[f].ready);
        if (!expected[f].ready) continue;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(thresholds.totals()[static_cast<std::size_t>(j)], expected[f].total, 1e-6);
        EXPECT_NEAR(thresholds.increments()[0], expected[f].total, 1e-6);
        EXPECT_NEAR(thresholds.increments()[1], 0.0, 1e-6);
    }
}

TEST(FrameThresholds, TotalsNeverFallTowardTheFinestLevel) {
    struct Case {
        const char *name;
        double a0, a1, a2;
        double totals[3];
    };
    const Case cases[] = {
        {"coarse loud, fine noise", 1.0, 0.5, noise, {bayes(1.0), bayes(0.25), largest}},
        {"fine loud, coarse noise: the coarse levels take the finest total", noise, noise, 0.5,
         {bayes(0.25), bayes(0.25), bayes(0.25)}},
        {"middle quietest", 1.0, 0.2, 0.5, {bayes(1.0), bayes(0.25), bayes(0.25)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameThresholds thresholds({noise, noise, noise}, {largest, largest, largest}, {factor, 1.0, 0, 0.0});
        const std::vector<float> x = frame(c.a0, c.a1, c.a2);
        ASSERT_TRUE(thresholds.push(x.data(), 8));
        float below = 0.0f;
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(thresholds.totals()[j], c.totals[j], 1e-6) << j;
            EXPECT_NEAR(thresholds.increments()[j], thresholds.totals()[j] - below, 1e-6) << j;
            below = thresholds.totals()[j];
        }
    }
}

TEST(FrameThresholds, TheRiseAddsTheSquareOfTheNoiseToSignalRatio) {
    // One frame of one level of +-a: s = sqrt(a^2 - noise^2), r = noise / s,
    // total = noise * (factor * r + rise * r^2), capped by the largest.
    struct Case {
        const char *name;
        double factor, rise, a;
        double total;
    };
    const auto r = [](double a) { return noise / std::sqrt(a * a - noise * noise); };
    const Case cases[] = {
        {"no rise is BayesShrink", factor, 0.0, 0.5, bayes(0.25)},
        {"signal above the noise: the rise adds little", 1.0, 0.4, 0.5,
         noise * (r(0.5) + 0.4 * r(0.5) * r(0.5))},
        {"noise above the signal: the rise adds most", 1.0, 0.4, 0.12,
         noise * (r(0.12) + 0.4 * r(0.12) * r(0.12))},
        {"a rise alone", 0.0, 2.0, 0.2, noise * 2.0 * r(0.2) * r(0.2)},
        {"capped by the largest magnitude", 1.0, 10.0, 0.1001, largest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameThresholds thresholds({noise}, {largest}, {c.factor, 1.0, 0, c.rise});
        const std::vector<float> x{0.0f, static_cast<float>(c.a)};
        ASSERT_TRUE(thresholds.push(x.data(), 2));
        EXPECT_NEAR(thresholds.totals()[0], c.total, 1e-5 * c.total);
        EXPECT_NEAR(thresholds.increments()[0], thresholds.totals()[0], 1e-9);
    }
}

} // namespace
} // namespace norvane::test

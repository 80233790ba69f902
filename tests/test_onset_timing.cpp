// Onset timing: attacks of known start under a little noise, found late by
// a frame detector's few milliseconds, are moved back to where they start.
#include "tools/analysis/onset_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace norvane::test {
namespace {

constexpr double rate = 48000.0;

// Noise at -60 dB, then at each start a tone of 1.2 kHz whose amplitude
// rises over `attack` samples and decays over 100 ms.
std::vector<float> attacks(std::size_t length, const std::vector<std::size_t> &starts, std::size_t attack, double level) {
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::vector<double> x(length);
    for (double &v : x) v = noise(rng);
    for (const std::size_t s : starts)
        for (std::size_t n = s; n < length; ++n) {
            const double t = static_cast<double>(n - s);
            const double rise = attack > 0 ? std::min(1.0, t / static_cast<double>(attack)) : 1.0;
            x[n] += level * rise * std::exp(-t / (0.1 * rate)) * std::sin(2 * std::numbers::pi * 1200.0 * t / rate);
        }
    return std::vector<float>(x.begin(), x.end());
}

TEST(OnsetTiming, MovesALateOnsetBackToTheStartOfItsAttack) {
    struct Case {
        const char *name;
        std::size_t attack; // samples
        std::size_t late;   // how late the detector found it
        std::size_t within; // samples the result may lie after the start
    };
    const Case cases[] = {
        {"a click-like attack found 5 ms late", 0, 240, 32},
        {"found 1 ms late", 0, 48, 32},
        {"a 4 ms attack found 12 ms late", 192, 576, 96},
        {"found early by 2 ms", 0, 0, 32},
    };
    const std::size_t start = 24000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = attacks(48000, {start}, c.attack, 0.5);
        const std::size_t found = std::string(c.name).find("early") != std::string::npos ? start - 96 : start + c.late;
        const std::size_t onset = refine_onset(x.data(), x.size(), found, rate);
        // The energy is taken from each sample on, so the start may come
        // out up to that average (32 samples) early.
        EXPECT_GE(onset + 32, start);
        EXPECT_LE(onset, start + c.within);
    }
}

TEST(OnsetTiming, AStrongerEarlierSoundInTheStretchDoesNotPullItBack) {
    // A loud hit 40 ms before a softer one: the stretch looked at (15 ms
    // back) holds only the first hit's decay, which falls.
    const std::size_t first = 20000, second = 20000 + 1920;
    const std::vector<float> x = attacks(48000, {first, second}, 0, 0.4);
    EXPECT_NEAR(static_cast<double>(refine_onset(x.data(), x.size(), second + 200, rate)), static_cast<double>(second), 32.0);
}

TEST(OnsetTiming, LeavesTheTimeAloneWhereNothingClimbsAndStaysInsideTheSignal) {
    const std::vector<float> silence(4800, 0.0f);
    EXPECT_EQ(refine_onset(silence.data(), silence.size(), 2400, rate), 2400u);
    EXPECT_EQ(refine_onset(silence.data(), silence.size(), 9000, rate), 9000u) << "past the end";
    // Found at sample 0, the stretch is cut at the start of the signal.
    const std::vector<float> x = attacks(4800, {100}, 0, 0.5);
    EXPECT_NEAR(static_cast<double>(refine_onset(x.data(), x.size(), 0, rate)), 100.0, 32.0);
}

TEST(OnsetTiming, ASecondSoundCloseBehindAFirstKeepsItsOwnStart) {
    // 10 ms apart: the second's stretch (15 ms back) would reach the first.
    const std::vector<std::size_t> starts = {9000, 9480};
    const std::vector<float> x = attacks(24000, starts, 48, 0.3);
    OnsetRefiner refiner(rate);
    refiner.push(x.data(), x.size());
    refiner.add(9200);
    refiner.add(9700);
    refiner.finish();
    ASSERT_EQ(refiner.onsets().size(), 2u);
    EXPECT_NEAR(static_cast<double>(refiner.onsets()[0]), 9000.0, 32.0);
    EXPECT_NEAR(static_cast<double>(refiner.onsets()[1]), 9480.0, 32.0);
}

TEST(OnsetTiming, AStreamGivesWhatTheWholeSignalGives) {
    // Attacks at known samples; the refiner sees the signal in pieces of
    // odd sizes and each onset a little after its samples have come, as a
    // detector finds it, and once (the last) only at the end.
    const std::vector<std::size_t> starts = {3000, 9000, 12000, 30000, 47800};
    const std::vector<float> x = attacks(48000, starts, 48, 0.3);
    std::vector<std::size_t> found;
    for (const std::size_t s : starts) found.push_back(s + 300);
    OnsetRefiner refiner(rate, {}, 4096);
    std::size_t at = 0, next = 0;
    for (std::size_t piece = 1; at < x.size(); piece = piece * 7 % 1013 + 1) {
        const std::size_t n = std::min(piece, x.size() - at);
        refiner.push(x.data() + at, n);
        at += n;
        while (next < found.size() && found[next] + 700 <= at) refiner.add(found[next++]);
    }
    while (next < found.size()) refiner.add(found[next++]);
    refiner.finish();
    ASSERT_EQ(refiner.onsets().size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(refiner.onsets()[i], refine_onset(x.data(), x.size(), found[i], rate)) << "onset " << i;
}

} // namespace
} // namespace norvane::test

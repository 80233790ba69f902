// find_onsets measures the signal a segment at a time, the segments side
// by side on several threads: the onsets must be those of one graph over
// the whole signal, whatever the segment length and the thread count.
#include "support/harness.h"

#include "tools/analysis/onset_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace norvane::test {
namespace {

// A hum and a little noise (the following threshold has something to
// follow, and every frame changes), and clicks of decaying noise, some
// close together.
Audio clicks_over_a_hum(double rate, double seconds) {
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::uniform_real_distribution<double> burst(-1.0, 1.0);
    Audio audio;
    audio.sample_rate = rate;
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 110.0 * static_cast<double>(i) / rate) +
                                  noise(rng));
    for (const double at : {0.21, 0.5, 0.58, 0.9, 1.33, 1.4, 1.71, 2.05, 2.5, 2.62}) {
        const auto from = static_cast<std::size_t>(at * rate);
        const double level = 0.2 + 0.6 * std::fmod(at * 7.0, 1.0);
        for (std::size_t i = 0; i < 96 && from + i < x.size(); ++i)
            x[from + i] += static_cast<float>(level * std::exp(-static_cast<double>(i) / 20.0) * burst(rng));
    }
    audio.channels.push_back(std::move(x));
    return audio;
}

TEST(OnsetSegments, GiveTheOnsetsOfOneGraphOverTheWholeSignal) {
    const Audio audio = clicks_over_a_hum(48000.0, 2.8);
    struct Analysis {
        const char *what;
        float hop;
        std::optional<float> threshold;
    };
    struct Split {
        int threads;
        std::size_t segment;
    };
    for (const Analysis &analysis : {Analysis{"defaults", 0.0625f, std::nullopt},
                                     Analysis{"a hop of three blocks", 0.1875f, std::nullopt},
                                     Analysis{"a fixed threshold", 0.0625f, 0.01f}}) {
        SCOPED_TRACE(analysis.what);
        OnsetSettings settings;
        settings.hop = analysis.hop;
        settings.threshold = analysis.threshold;
        settings.threads = 1;
        settings.segment = audio.frames() * 2; // one graph over everything
        const Onsets whole = find_onsets(audio, module(), settings);
        EXPECT_GE(whole.samples.size(), 8u);
        for (const Split &split : {Split{1, 1 << 17}, Split{1, 4096}, Split{2, 8192}, Split{3, 1000}, Split{4, 1},
                                   Split{7, 30000}, Split{16, 65536}}) {
            SCOPED_TRACE("threads " + std::to_string(split.threads) + ", segment " + std::to_string(split.segment));
            settings.threads = split.threads;
            settings.segment = split.segment;
            const Onsets found = find_onsets(audio, module(), settings);
            EXPECT_EQ(found.samples, whole.samples);
            EXPECT_EQ(found.hop_samples, whole.hop_samples);
        }
    }
}

} // namespace
} // namespace norvane::test

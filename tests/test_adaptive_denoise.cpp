// The chains whose thresholds follow the signal, driven block by block as
// a live host would: what they do to a pause and to a loud passage, their
// latency, and that a block allocates nothing.
#include "tools/analysis/adaptive_denoise.h"
#include "tools/analysis/denoise.h"
#include "tools/sound/audio_stream.h"

#include "support/alloc_counter.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace norvane::test {
namespace {

constexpr double rate = 48000.0;

// A second of noise alone, then a second of a tone under the same noise.
Audio pause_then_tone() {
    Audio a = silent_audio(rate, 1, 96000);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < a.frames(); ++i) {
        const double t = static_cast<double>(i) / rate;
        a.channels[0][i] = noise(rng) + (i >= 48000 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t)) : 0.0f);
    }
    return a;
}

double rms(const std::vector<float> &x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The first channel of `input` through `denoiser` block by block into
// `out`, as a live host runs it; the system allocations the blocks made.
std::size_t run_live(AdaptiveDenoiser &denoiser, const Audio &input, std::vector<float> &out) {
    const std::size_t block = static_cast<std::size_t>(denoiser.block_size());
    out.assign(input.frames(), 0.0f);
    const std::size_t before = test::thread_allocations();
    for (std::size_t start = 0; start + block <= input.frames(); start += block) {
        const float *in = input.channels[0].data() + start;
        float *o = out.data() + start;
        denoiser.run(&in, &o);
    }
    return test::thread_allocations() - before;
}

TEST(AdaptiveDenoise, SilencesAPauseWhereOneThresholdForTheFileWouldLeaveNoise) {
    const Audio input = pause_then_tone();
    DenoiseSettings following, fixed;
    fixed.follow = false;
    const Audio a = apply_denoise(input, module(), following, plan_denoise(input, module(), following));
    const Audio b = apply_denoise(input, module(), fixed, plan_denoise(input, module(), fixed));
    // In the pause (clear of the tone's frames) the following thresholds
    // take out far more of the noise; under the tone both keep the tone.
    const double left_following = rms(a.channels[0], 4800, 43200), left_fixed = rms(b.channels[0], 4800, 43200);
    EXPECT_LT(left_following, left_fixed / 3) << left_following << " against " << left_fixed;
    const double tone = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms(a.channels[0], 52800, 91200), tone, 0.05 * tone);
    EXPECT_NEAR(rms(b.channels[0], 52800, 91200), tone, 0.05 * tone);
}

TEST(AdaptiveDenoise, RunsLiveWithTheLatencyOfThePlanAndAllocatesNothing) {
    const Audio input = pause_then_tone();
    // Each hop and neighbourhood hands the chain its frames from the
    // analysis at another distance; a frame from the wrong slot shows.
    struct Case {
        float hop;
        int smooth;
    };
    for (const Case c : {Case{0.25f, 3}, Case{0.5f, 0}, Case{1.0f, 1}, Case{0.125f, 5}}) {
        SCOPED_TRACE(testing::Message() << "hop " << c.hop << ", smooth " << c.smooth);
        DenoiseSettings s;
        s.hop = c.hop;
        s.smooth = c.smooth;
        s.strength = 0.0f; // the chains pass the input through, late
        const DenoisePlan plan = plan_denoise(input, module(), s);
        AdaptiveDenoiser denoiser(module(), s, plan, rate);
        ASSERT_EQ(denoiser.latency(), plan.latency);
        std::vector<float> out;
        EXPECT_EQ(run_live(denoiser, input, out), 0u);
        const auto gain = static_cast<float>(plan.gain);
        for (std::size_t i = plan.latency; i < out.size(); i += 97)
            ASSERT_NEAR(out[i] / gain, input.channels[0][i - plan.latency], 2e-5f) << "sample " << i;
    }
}

TEST(AdaptiveDenoise, TheBlendedChainsGiveTheWeightedSumOfEachChainAlone) {
    // Each kind of chain has its own analysis and thresholds, from the same
    // frames whether the first pass runs it alone or beside the other; the
    // output is then the mix of the two outputs, sample by sample.
    const Audio input = pause_then_tone();
    for (const float blend : {0.4f, 0.75f}) {
        SCOPED_TRACE(testing::Message() << "blend " << blend);
        DenoiseSettings both;
        both.blend = blend;
        DenoiseSettings first = both, second = both;
        first.blend = 0.0f;
        second.blend = 0.0f;
        second.wavelet = both.blend_wavelet;
        ASSERT_TRUE(blends(both));
        ASSERT_FALSE(blends(first));
        const DenoisePlan plan = plan_denoise(input, module(), both);
        ASSERT_EQ(plan.blend_channels.size(), plan.channels.size());
        EXPECT_TRUE(plan_denoise(input, module(), first).blend_channels.empty());
        const Audio mixed = apply_denoise(input, module(), both, plan);
        const Audio a = apply_denoise(input, module(), first, plan_denoise(input, module(), first));
        const Audio b = apply_denoise(input, module(), second, plan_denoise(input, module(), second));
        double differs = 0.0; // the chains must not agree, or the mix shows nothing
        for (std::size_t i = 0; i < input.frames(); ++i) {
            const float want = (1.0f - blend) * a.channels[0][i] + blend * b.channels[0][i];
            ASSERT_NEAR(mixed.channels[0][i], want, 1e-6f) << "sample " << i;
            differs = std::max(differs, static_cast<double>(std::fabs(a.channels[0][i] - b.channels[0][i])));
        }
        EXPECT_GT(differs, 1e-3);
    }
}

TEST(AdaptiveDenoise, FirstPassOfALongInputTakesTilesOrASampleOfThemAndStillFindsTheNoise) {
    // Each channel's own white noise; the frame counts say which frames the
    // first pass took: every frame at the hop, every tile (a hop of one
    // frame) from 4096 tiles on, every other tile from 16384 on.
    struct Case {
        double seconds;
        std::vector<double> sd;
        std::size_t frames;
    };
    const Case cases[] = {
        {1.0, {0.03}, (48000 - 512) / 128 + 1},
        {60.0, {0.03, 0.004}, 60 * 48000 / 512},
        {180.0, {0.03}, (180 * 48000 / 512 + 1) / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s");
        Audio input = silent_audio(rate, c.sd.size(), static_cast<std::size_t>(c.seconds * rate));
        std::mt19937 rng(3);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (std::size_t ch = 0; ch < c.sd.size(); ++ch)
            for (float &x : input.channels[ch]) x = static_cast<float>(c.sd[ch]) * normal(rng);
        const DenoisePlan plan = plan_denoise(input, module(), DenoiseSettings{});
        ASSERT_EQ(plan.channels.size(), c.sd.size());
        for (std::size_t ch = 0; ch < c.sd.size(); ++ch) {
            const ChannelPlan &channel = plan.channels[ch];
            EXPECT_EQ(channel.frames, c.frames) << "channel " << ch;
            EXPECT_NEAR(channel.noise / c.sd[ch], 1.0, 0.03) << "channel " << ch;
            EXPECT_LT(channel.noise_slope, 0.05) << "channel " << ch;
        }
    }
}

TEST(AdaptiveDenoise, CausalEstimateDependsOnThePastOnlyAndAllocatesNothingLive) {
    // The same second of noise, then a tone in the first input and a far
    // louder noise in the second: the causal outputs agree until the
    // chains' latency after the inputs part, and the noise of the first
    // second is mostly gone once the estimate has a few hundred ms.
    Audio first = pause_then_tone(), second = first;
    std::mt19937 rng(9);
    std::normal_distribution<float> loud(0.0f, 0.3f);
    for (std::size_t i = 48000; i < second.frames(); ++i) second.channels[0][i] = loud(rng);
    DenoiseSettings s;
    s.causal = true;
    const DenoisePlan plan = plan_denoise(first, module(), s);
    ASSERT_TRUE(plan.causal);
    const Audio a = apply_denoise(first, module(), s, plan), b = apply_denoise(second, module(), s, plan);
    // Aligned output sample i comes from input up to i + latency.
    const std::size_t same = 48000 - plan.latency;
    for (std::size_t i = 0; i < same; ++i) ASSERT_EQ(a.channels[0][i], b.channels[0][i]) << "sample " << i;
    EXPECT_LT(rms(a.channels[0], 24000, 43200), 0.02 / 4);
    const double tone = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms(a.channels[0], 52800, 91200), tone, 0.05 * tone);

    // Live, block by block, the estimate allocates nothing.
    AdaptiveDenoiser denoiser(module(), s, plan, rate);
    std::vector<float> out;
    EXPECT_EQ(run_live(denoiser, first, out), 0u);
}

// Noise that falls steeply with frequency (white noise through a one-pole
// low-pass at about 400 Hz), `seconds` long, of deviation about `level`.
Audio low_noise(std::uint32_t seed, double seconds, float level) {
    Audio a = silent_audio(rate, 1, static_cast<std::size_t>(seconds * rate));
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    const float pole = 0.95f; // gain at 0 Hz 1 / (1 - pole); deviation sqrt(1 / (1 - pole^2))
    const float scale = level * std::sqrt(1.0f - pole * pole);
    float y = 0.0f;
    for (float &x : a.channels[0]) x = y = pole * y + scale * white(rng);
    return a;
}

TEST(AdaptiveDenoise, TheGateTakesOutTheCoarseNoiseThatTheChainOfSoftThresholdsCannotReach) {
    // A tone at 9 kHz fills level 7 (6 - 12 kHz) in every frame, so its
    // threshold is low, and the chain's totals, which must rise toward the
    // finest level, hold the coarse levels to it: the low-frequency noise
    // there stays. The gate zeroes what lies below each coarse level's own
    // threshold, and keeps the tone.
    Audio input = low_noise(3, 2.0, 0.05f);
    const Audio noise = low_noise(4, 2.0, 0.05f);
    std::vector<float> tone(input.frames());
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 9000.0 * static_cast<double>(i) / rate));
        input.channels[0][i] += tone[i];
    }
    const auto error = [&](bool gate) {
        DenoiseSettings s;
        s.gate = gate;
        AudioSource in(input), profile(noise);
        const DenoisePlan plan = plan_denoise(in, module(), s, nullptr, 0, &profile);
        const Audio out = apply_denoise(input, module(), s, plan);
        double sum = 0.0;
        for (std::size_t i = 9600; i < tone.size() - 9600; ++i) {
            const double e = out.channels[0][i] - tone[i];
            sum += e * e;
        }
        return std::sqrt(sum / static_cast<double>(tone.size() - 19200));
    };
    const double gated = error(true), ungated = error(false);
    EXPECT_LT(gated, 0.6 * ungated) << gated << " against " << ungated;
    EXPECT_LT(gated, 0.3 * 0.1) << "the tone must be kept";
}

} // namespace
} // namespace norvane::test

// The first pass's noise estimate under music: notes whose harmonics reach
// the top of the spectrum in every frame, so that a level's median measures
// the music as well as the noise, with white or pink noise of known level
// added. The level and colour must be those of the noise alone.
#include "tools/analysis/denoise.h"
#include "tools/graph/input_error.h"
#include "tools/sound/audio_stream.h"

#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace norvane::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::size_t length = 6 * 48000;

// Bowed chords of 0.8 s with a fifth of a second between them, their
// harmonics up to 20 kHz at 1/k, and plucked notes over them whose higher
// harmonics die sooner, as a string's do, damped with the chord: every
// level holds music but in the gaps, so that its median measures the music.
std::vector<float> music() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> x(length, 0.0);
    const auto note = [&](std::size_t start, std::size_t end, double f0, double loud, double decay_per_k) {
        for (int k = 1; k * f0 < 20000.0; ++k) {
            const double decay = decay_per_k * k, phase = 2 * std::numbers::pi * uniform(rng);
            for (std::size_t i = start; i < end; ++i) {
                const double t = static_cast<double>(i - start) / rate;
                const double left = static_cast<double>(end - i) / rate;
                const double edge = std::min({1.0, t / 0.02, left / 0.02});
                const double a = loud / k * std::exp(-decay * t);
                if (a < 1e-7) break;
                x[i] += edge * a * std::sin(2 * std::numbers::pi * k * f0 * t + phase);
            }
        }
    };
    const std::size_t chord = static_cast<std::size_t>(0.8 * rate), gap = static_cast<std::size_t>(0.2 * rate);
    for (std::size_t start = 0; start + chord <= length; start += chord + gap) {
        const double root = 110.0 * std::exp2(uniform(rng));
        for (const double ratio : {1.0, 1.26, 1.5}) note(start, start + chord, root * ratio, 0.15, 0.0);
        for (std::size_t at = start; at < start + chord; at += static_cast<std::size_t>((0.1 + 0.2 * uniform(rng)) * rate))
            note(at, start + chord, 220.0 * std::exp2(2.0 * uniform(rng)), 0.2 + 0.3 * uniform(rng), 1.0);
    }
    return {x.begin(), x.end()};
}

// Unit-deviation white noise, or pink noise (Paul Kellet's filter, within
// half a dB of 1/f from 10 Hz up) scaled to unit deviation.
std::vector<float> noise(bool pink, unsigned seed = 3, std::size_t n = length) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(n);
    double b[7] = {};
    for (double &v : x) {
        const double w = normal(rng);
        if (!pink) {
            v = w;
            continue;
        }
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
    }
    double sum = 0.0;
    for (const double v : x) sum += v * v;
    const double scale = 1.0 / std::sqrt(sum / static_cast<double>(n));
    std::vector<float> out;
    for (const double v : x) out.push_back(static_cast<float>(v * scale));
    return out;
}

double rms(const std::vector<float> &x) {
    double sum = 0.0;
    for (const float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

Audio mono(const std::vector<float> &x) {
    Audio a = silent_audio(rate, 1, 0);
    a.channels[0] = x;
    return a;
}

ChannelPlan plan_of(const std::vector<float> &x, const DenoiseSettings &settings) {
    return plan_denoise(mono(x), module(), settings).channels.at(0);
}

// The plan of `x` with the levels measured on `noise`.
DenoisePlan profiled_plan(const std::vector<float> &x, const std::vector<float> &noise) {
    const Audio input = mono(x), alone = mono(noise);
    AudioSource in(input), profile(alone);
    return plan_denoise(in, module(), DenoiseSettings{}, nullptr, 0, &profile);
}

TEST(NoiseEstimate, MusicDoesNotMoveTheNoiseLevelOrColour) {
    const std::vector<float> clean = music();
    const double loudness = rms(clean);
    const DenoiseSettings settings;
    for (const bool pink : {false, true}) {
            const std::vector<float> unit = noise(pink);
            for (const double snr : {0.0, 5.0, 10.0, 20.0}) {
                SCOPED_TRACE(std::string(pink ? "pink" : "white") + " noise at " +
                             std::to_string(static_cast<int>(snr)) + " dB");
                const double sd = loudness * std::pow(10.0, -snr / 20);
                std::vector<float> alone(length), noisy(length);
                for (std::size_t i = 0; i < length; ++i) {
                    alone[i] = static_cast<float>(sd * unit[i]);
                    noisy[i] = clean[i] + alone[i];
                }
                const ChannelPlan truth = plan_of(alone, settings), found = plan_of(noisy, settings);
                // 0.5 dB a level either way of the noise's own colour:
                // b is the log2 of the rise a level, 6.02 dB per unit.
                EXPECT_NEAR(found.noise_slope, pink ? 0.5 : 0.0, 0.5 / 6.02);
                EXPECT_NEAR(found.noise / truth.noise, 1.0, 0.1);
                if (!pink) {
                    EXPECT_NEAR(truth.noise / sd, 1.0, 0.05);
                }
                // Each level's from 750 Hz up within a quarter; the music
                // fills the coarser ones but in its gaps, and their noise
                // is extrapolated.
                for (std::size_t j = 4; j < found.levels.size(); ++j)
                    EXPECT_NEAR(found.levels[j].noise / truth.levels[j].noise, 1.0, 0.25) << "level " << j;
            }
        }
}

TEST(NoiseEstimate, AProfileOfTheNoiseAloneGivesEachLevelItsNoise) {
    // Music loud above the noise, where an estimate from the input itself
    // is least sure; the profile is another three seconds of the same
    // kind of noise, and the truth each level's noise measured on the very
    // noise that was added.
    const std::vector<float> clean = music();
    const double sd = 0.1 * rms(clean);
    for (const bool pink : {false, true}) {
        SCOPED_TRACE(pink ? "pink" : "white");
        std::vector<float> added = noise(pink), noisy(length);
        std::vector<float> other = noise(pink, 4, 3 * 48000);
        for (float &v : added) v = static_cast<float>(sd * v);
        for (float &v : other) v = static_cast<float>(sd * v);
        for (std::size_t i = 0; i < length; ++i) noisy[i] = clean[i] + added[i];
        const DenoisePlan truth = profiled_plan(noisy, added), found = profiled_plan(noisy, other);
        ASSERT_TRUE(found.profiled);
        EXPECT_NEAR(found.channels[0].noise_slope, pink ? 0.5 : 0.0, 0.5 / 6.02);
        const std::vector<LevelThreshold> &t = truth.channels[0].levels, &f = found.channels[0].levels;
        for (std::size_t j = 1; j < f.size(); ++j)
            EXPECT_NEAR(f[j].noise / t[j].noise, 1.0, j >= 4 ? 0.05 : 0.15) << "level " << j;
        if (!pink) {
            EXPECT_NEAR(found.channels[0].noise / sd, 1.0, 0.03);
        }
    }
    // A profile that does not fit the input is refused.
    const Audio stereo = silent_audio(rate, 2, 48000), input = silent_audio(rate, 3, 48000);
    AudioSource in(input), profile(stereo);
    EXPECT_THROW(plan_denoise(in, module(), DenoiseSettings{}, nullptr, 0, &profile), InputError);
}

} // namespace
} // namespace norvane::test

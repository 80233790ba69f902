// The LV2 denoisers against coloured noise, in our lilv host: each scale
// level's noise estimated from the past, or learned from a stretch of
// noise alone, sets that level's threshold.
#include "support/lv2_fixtures.h"
#include "support/lv2_host.h"

#include "plugin_catalog.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr double rate = 48000.0;
constexpr std::size_t latency = 1023; // the default frame less one

enum class Colour { white, pink };

// Noise of deviation about `deviation`: white, or pink by Paul Kellet's
// filter (1/f within a fraction of a dB from 10 Hz to 20 kHz).
std::vector<float> noise(Colour colour, std::size_t frames, double deviation, std::uint32_t seed) {
    std::vector<float> out(frames);
    std::uint32_t state = seed;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float &s : out) {
        // The sum of four uniform values: near enough Gaussian, deviation 1.
        double white = 0.0;
        for (int k = 0; k < 4; ++k) {
            state = state * 1664525u + 1013904223u;
            white += static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        }
        white *= std::sqrt(3.0);
        if (colour == Colour::white) {
            s = static_cast<float>(deviation * white);
            continue;
        }
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
        // Kellet's pink has a deviation of about 3 for white of 1.
        s = static_cast<float>(deviation * pink / 3.0);
    }
    return out;
}

// Notes of two tones high above the band measured below, so that what is
// left there is noise: 0.3 s each with 0.1 s between them, where the
// noise shows alone, as between notes or words.
std::vector<float> tones(std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate, in_note = std::fmod(t, 0.4);
        const double gate = in_note < 0.3 ? std::pow(std::sin(M_PI * in_note / 0.3), 0.25) : 0.0;
        out[i] = static_cast<float>(gate * (0.2 * std::sin(2 * M_PI * 3000 * t) + 0.1 * std::sin(2 * M_PI * 5100 * t)));
    }
    return out;
}

// The energy below about 400 Hz from `from` on: two Butterworth low-pass
// sections put the tones 80 dB down.
double low_band_energy(const std::vector<float> &x, std::size_t from) {
    const double w = 2 * M_PI * 400.0 / rate, alpha = std::sin(w) / std::sqrt(2.0), cw = std::cos(w);
    const double a0 = 1 + alpha, b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0, a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int section = 0; section < 2; ++section) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : y) {
            const double out = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    double sum = 0.0;
    for (std::size_t i = from; i < y.size(); ++i) sum += y[i] * y[i];
    return sum;
}

double snr_db(const std::vector<float> &clean, const std::vector<float> &heard, std::size_t from) {
    double signal = 0.0, error = 0.0;
    for (std::size_t i = from; i + latency < heard.size(); ++i) {
        signal += static_cast<double>(clean[i]) * clean[i];
        const double e = static_cast<double>(heard[i + latency]) - clean[i];
        error += e * e;
    }
    return 10.0 * std::log10(signal / error);
}

std::vector<float> mixed(const std::vector<float> &a, const std::vector<float> &b) {
    std::vector<float> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

// Learns from a stretch of noise alone, then holds what it learned.
void learn(Lv2Plugin &plugin, const std::vector<float> &alone) {
    plugin.set("learn", 1);
    run_in_pieces(plugin, {alone}, 21);
    plugin.set("learn", 2);
}

// Each first index's learned noise, as the plug-in saves it (the scaling
// coefficient's first, then the levels from the coarsest).
std::vector<double> saved_profile(Lv2Plugin &plugin) {
    struct Store {
        LV2_URID key, vector, real;
        std::vector<double> values;
    } store{lv2_host().map((std::string(lv2::uri_base) + "ns#learnedLevels0").c_str()),
            lv2_host().map(LV2_ATOM__Vector), lv2_host().map(LV2_ATOM__Double), {}};
    auto keep = [](LV2_State_Handle handle, uint32_t key, const void *value, size_t size, uint32_t type,
                   uint32_t) -> LV2_State_Status {
        auto &s = *static_cast<Store *>(handle);
        if (key != s.key || type != s.vector || size < sizeof(LV2_Atom_Vector_Body)) return LV2_STATE_SUCCESS;
        LV2_Atom_Vector_Body body;
        std::memcpy(&body, value, sizeof body);
        if (body.child_type != s.real) return LV2_STATE_SUCCESS;
        s.values.resize((size - sizeof body) / sizeof(double));
        std::memcpy(s.values.data(), static_cast<const char *>(value) + sizeof body, s.values.size() * sizeof(double));
        return LV2_STATE_SUCCESS;
    };
    const auto *state = static_cast<const LV2_State_Interface *>(
        lilv_instance_get_extension_data(plugin.instance(), LV2_STATE__interface));
    const LV2_Feature *none[] = {nullptr};
    if (state) state->save(lilv_instance_get_handle(plugin.instance()), keep, &store, LV2_STATE_IS_POD, none);
    return store.values;
}

TEST(Lv2Denoise, RemovesPinkNoiseFromTheCoarseLevelsAsItFollowsAndWhenLearned) {
    // Pink noise puts most of its power in the coarse levels: a threshold
    // from the finest level's noise alone left the band below 400 Hz
    // within 1 dB of the input's and the SNR 1 dB below it (measured).
    const std::size_t frames = static_cast<std::size_t>(rate * 6);
    const std::vector<float> clean = tones(frames);
    const std::vector<float> pink = noise(Colour::pink, frames, 0.16, 7);
    const std::vector<float> input = mixed(clean, pink);
    for (const bool learned : {false, true}) {
        SCOPED_TRACE(learned ? "learned" : "following");
        Lv2Plugin plugin(lv2_host(), lv2_base + "denoise-mono", rate);
        plugin.activate();
        if (learned) learn(plugin, noise(Colour::pink, static_cast<std::size_t>(rate * 2), 0.16, 99));
        const auto out = run_in_pieces(plugin, {input}, 5)[0];
        // Following, the estimate has seen three seconds by then.
        const std::size_t from = static_cast<std::size_t>(rate * (learned ? 1 : 3));
        const double kept = low_band_energy(out, from + latency) / low_band_energy(pink, from);
        EXPECT_LT(10.0 * std::log10(kept), -6.0);
        std::vector<float> heard(latency, 0.0f);
        heard.insert(heard.end(), input.begin(), input.end());
        EXPECT_GT(snr_db(clean, out, from), snr_db(clean, heard, from) + 2.5);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
    }
}

TEST(Lv2Denoise, ALearnedProfileGivesEachLevelItsNoise) {
    struct Case {
        const char *what;
        Colour colour;
        double ratio; // of a level's noise to the next finer one's
    };
    for (const Case &c : {Case{"white", Colour::white, 1.0}, Case{"pink", Colour::pink, std::sqrt(2.0)}}) {
        SCOPED_TRACE(c.what);
        Lv2Plugin plugin(lv2_host(), lv2_base + "denoise-mono", rate);
        plugin.activate();
        const double deviation = 0.05;
        learn(plugin, noise(c.colour, static_cast<std::size_t>(rate * 3), deviation, 3));
        const std::vector<double> profile = saved_profile(plugin);
        // The scaling coefficient and the ten levels of a 1024-sample frame.
        ASSERT_EQ(profile.size(), 11u);
        // From level 4 (750 Hz) up the levels hold enough coefficients for
        // a steady measure, and the filter is 1/f there.
        for (std::size_t i = 5; i + 1 < profile.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(profile[i] / profile[i + 1], c.ratio, 0.12 * c.ratio);
        }
        // White noise of deviation d puts d / sqrt 2 in one coefficient of
        // a sine-windowed frame.
        if (c.colour == Colour::white) {
            EXPECT_NEAR(profile.back(), deviation / std::sqrt(2.0), 0.05 * deviation);
        }
    }
}

} // namespace

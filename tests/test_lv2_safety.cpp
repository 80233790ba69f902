// What a DAW user meets first: levels that are safe whatever a plug-in is
// given, graph files that play as written, and a plug-in that comes back
// from a NaN in its input. In our lilv host, as in test_lv2_plugins.cpp.
#include "support/harness.h"
#include "support/lv2_fixtures.h"
#include "support/lv2_host.h"

#include "tools/graph/graph_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

const std::string examples = NORVANE_SOURCE_DIR "/examples/";

std::size_t rebuilds(const Lv2Plugin &plugin) {
    return plugin.diagnostics()->rebuilds(lilv_instance_get_handle(plugin.instance()));
}

// The largest magnitude in `channels`, or infinity when any sample is not
// finite.
float worst_sample(const std::vector<std::vector<float>> &channels) {
    float worst = 0.0f;
    for (const auto &channel : channels)
        for (const float s : channel) worst = std::isfinite(s) ? std::max(worst, std::fabs(s)) : INFINITY;
    return worst;
}

std::size_t lines_with(const std::string &part) {
    std::size_t n = 0;
    for (const std::string &line : lv2_host().log_lines()) n += line.find(part) != std::string::npos;
    return n;
}

// A graph whose output squares the wavelet coefficients: a -1 dBFS input
// comes out far above full scale.
constexpr const char *hot_graph = R"({"buffers": [{"frames": 1024}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 1024, 2]},
    {"id": "m", "unit": "WT_Mul", "inputs": ["a", "a"]},
    {"id": "y", "unit": "IDWT", "inputs": ["m", 0, 1024, 2]}],
  "outputs": ["y"]})";

TEST(Lv2Safety, GraphPluginRefusesAGraphWhoseOutputIsAControlSignal) {
    // onsets.json's outputs are a detector (0 or 1 a block) and a level
    // (tens of full scale): as audio, steps with a large DC offset.
    Lv2Plugin plugin(lv2_host(), lv2_base + "graph", 48000);
    plugin.activate();
    lv2_host().clear_log();
    plugin.send_graph_file(examples + "onsets.json");
    const auto input = inputs_for(2, 48000, 30000);
    const auto output = run_in_pieces(plugin, input, 5);
    EXPECT_EQ(rebuilds(plugin), 0u);
    EXPECT_TRUE(lv2_host().logged({"onsets.json", "output \"onset\" is a control signal", "WT_Onset"}));
    // The sound goes on passing through, as before the file was chosen.
    EXPECT_EQ(output, input);
    EXPECT_EQ(plugin.realtime_allocations(), 0u);
}

struct HostileInput {
    const char *what;
    float value;       // put on every input from `from` for `length` frames
    std::size_t from, length;
};

const std::vector<HostileInput> hostile_inputs = {
    {"a NaN", std::numeric_limits<float>::quiet_NaN(), 9000, 1},
    {"a burst of NaN", std::numeric_limits<float>::quiet_NaN(), 9000, 700},
    {"infinity", INFINITY, 12000, 100},
    {"minus infinity", -INFINITY, 12000, 3},
    {"1e30", 1e30f, 9000, 5000},
    {"+20 dBFS", 10.0f, 0, 40000},
};

TEST(Lv2Safety, EveryAudioOutputIsFiniteAndWithinTheCeilingWhateverItIsGiven) {
    const GraphFile hot("hot.json", hot_graph);
    for (const std::string slug : {"denoise-mono", "denoise-stereo", "band", "freeze", "transient", "cross", "graph"}) {
        for (const HostileInput &h : hostile_inputs) {
            SCOPED_TRACE(slug + " given " + h.what);
            Lv2Plugin plugin(lv2_host(), lv2_base + slug, 48000);
            if (slug == "freeze") plugin.set("freeze", 1);
            plugin.activate();
            if (slug == "graph") {
                plugin.send_graph_file(hot.path());
                run_in_pieces(plugin, std::vector<std::vector<float>>(2, std::vector<float>(20000, 0.0f)), 3);
                ASSERT_EQ(rebuilds(plugin), 1u);
            }
            auto input = inputs_for(plugin.audio_inputs(), 48000, 40000);
            for (auto &channel : input)
                std::fill_n(channel.begin() + static_cast<std::ptrdiff_t>(h.from), h.length, h.value);
            lv2_host().clear_log();
            const auto output = run_in_pieces(plugin, input, 7);
            EXPECT_LE(worst_sample(output), 2.0f);
            EXPECT_EQ(plugin.realtime_allocations(), 0u) << "run() logged or allocated";
            // Reported by the worker, once per stretch of output that needed
            // it. Band with nothing removed passes the input on: whatever
            // is wrong there is the stage's to mend, and to report.
            const std::size_t reports = lines_with("non-finite output samples") + lines_with("limited to +6.0 dBFS");
            if (slug == "band") {
                EXPECT_GE(reports, 1u);
                EXPECT_EQ(lv2_host().logged({"non-finite output samples", "silence"}), !std::isfinite(h.value));
            }
            EXPECT_LE(reports, 4u);
        }
    }
}

TEST(Lv2Safety, AHotGraphIsLimitedAndReportedOnceWithoutAWorkerAtDeactivate) {
    // Band with nothing removed passes its input: a +12 dBFS input tells
    // what the stage does where no worker is there to log.
    Lv2Plugin plugin(lv2_host(), lv2_base + "band", 48000, false);
    plugin.activate();
    std::vector<float> loud(20000);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 4.0f * std::sin(0.01f * static_cast<float>(i));
    lv2_host().clear_log();
    const auto output = run_in_pieces(plugin, {loud}, 9);
    EXPECT_LE(worst_sample(output), 2.0f);
    EXPECT_TRUE(lv2_host().log_lines().empty()) << "run() wrote to the log";
    plugin.deactivate();
    EXPECT_TRUE(lv2_host().logged({"Wavelet Band", "reached +12.0 dBFS", "limited to +6.0 dBFS"}));
    // Below the ceiling the stage changes nothing: the delayed input.
    for (std::size_t i = 1023; i < output[0].size(); ++i)
        if (std::fabs(loud[i - 1023]) <= 2.0f) {
            ASSERT_NEAR(output[0][i], loud[i - 1023], 1e-5f) << i;
        }
}

TEST(Lv2Safety, DenoiseComesBackFromANaNAsFromSilenceInItsPlace) {
    // The NaN stretch must not reach the noise estimate, which remembers
    // seconds: the output is the very one of the same input with zeros in
    // its place.
    for (const std::size_t length : {std::size_t{1}, std::size_t{300}, std::size_t{2000}}) {
        SCOPED_TRACE(length);
        auto with_nan = inputs_for(1, 48000, 96000);
        auto with_zeros = with_nan;
        std::fill_n(with_nan[0].begin() + 20000, length, std::numeric_limits<float>::quiet_NaN());
        std::fill_n(with_zeros[0].begin() + 20000, length, 0.0f);
        Lv2Plugin a(lv2_host(), lv2_base + "denoise-mono", 48000), b(lv2_host(), lv2_base + "denoise-mono", 48000);
        a.activate();
        b.activate();
        const auto out_nan = run_in_pieces(a, with_nan, 4);
        const auto out_zeros = run_in_pieces(b, with_zeros, 4);
        EXPECT_LE(worst_sample(out_nan), 2.0f);
        const std::vector<float> tail_nan(out_nan[0].begin() + 72000, out_nan[0].end());
        const std::vector<float> tail_zeros(out_zeros[0].begin() + 72000, out_zeros[0].end());
        EXPECT_EQ(tail_nan, tail_zeros);
        // The input's NaN is taken for silence before the transform: no
        // frame holds it, so the output around it is the same too.
        EXPECT_EQ(out_nan, out_zeros);
    }
}

TEST(Lv2Safety, GraphControlsLeftAtTheirDefaultsPlayTheFileAsWritten) {
    // knobs.json maps three controls; at their defaults the plug-in plays
    // what `norvane render` plays of the file.
    const std::string file = examples + "knobs.json";
    Lv2Plugin plugin(lv2_host(), lv2_base + "graph", 48000);
    plugin.activate();
    lv2_host().clear_log();
    plugin.send_graph_file(file);
    // Long enough for the new graph to fill and fade in.
    run_in_pieces(plugin, std::vector<std::vector<float>>(2, std::vector<float>(20000, 0.0f)), 2);
    ASSERT_EQ(rebuilds(plugin), 1u);
    // The log names what each control drives, since the ports cannot.
    EXPECT_TRUE(lv2_host().logged({"knobs.json", "Control 1 (Threshold) drives t.threshold (0 to 0.2, 0.02 at 0.5)",
                                   "t.1.threshold"}));
    EXPECT_TRUE(lv2_host().logged({"Control 3 (Freeze) drives z.freeze"}));
    plugin.deactivate();
    plugin.activate();
    const auto input = inputs_for(2, 48000, 30000);
    const auto output = run_in_pieces(plugin, input, 6);
    const auto expected = render_design(load_graph_file(file), input, 48000);
    for (std::size_t c = 0; c < 2; ++c) expect_aligned_equal(output[c], expected[c], 1023, 1024 - 64);
}

// ---- the cross-synthesis's level ----

// A drum loop peaking at -1 dBFS at 120 bpm: a kick (a falling 60 Hz
// tone) on the beats, a snare (noise) between them, hats on the eighths.
std::vector<float> drum_loop(double rate, std::size_t frames) {
    std::vector<float> out(frames);
    std::uint32_t state = 3;
    const std::size_t beat = static_cast<std::size_t>(rate / 2);
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double kick_t = static_cast<double>(i % beat) / rate;
        const double snare_t = static_cast<double>((i + beat / 2) % beat) / rate;
        const double hat_t = static_cast<double>(i % (beat / 2)) / rate;
        out[i] = static_cast<float>(0.6 * std::exp(-kick_t * 12) * std::sin(2 * M_PI * 60 * kick_t * (1 + 2 * std::exp(-kick_t * 30))) +
                                    0.3 * std::exp(-snare_t * 25) * noise + 0.1 * std::exp(-hat_t * 120) * noise);
    }
    float peak = 0.0f;
    for (const float v : out) peak = std::max(peak, std::fabs(v));
    for (float &v : out) v *= 0.891f / peak;
    return out;
}

// A C major chord, each note at -16 dBFS.
std::vector<float> chord(double rate, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.16 * (std::sin(2 * M_PI * 261.6 * t) + std::sin(2 * M_PI * 329.6 * t) +
                                            std::sin(2 * M_PI * 392.0 * t)));
    }
    return out;
}

double rms_db(const std::vector<float> &v, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return 10.0 * std::log10(sum / static_cast<double>(v.size() - from));
}

double peak_db(const std::vector<float> &v, std::size_t from) {
    float peak = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
    return 20.0 * std::log10(peak);
}

TEST(Lv2Safety, CrossSynthesisComesOutAtTheMainInputsLevel) {
    const double rate = 48000;
    const std::size_t frames = 4 * 48000, settled = 48000;
    const std::vector<float> drums = drum_loop(rate, frames), notes = chord(rate, frames);
    struct Case {
        const char *what;
        const std::vector<float> &main, &side;
    };
    for (const Case &c : {Case{"drums crossed with themselves", drums, drums}, Case{"a chord under drums", notes, drums},
                          Case{"drums under a chord", drums, notes}}) {
        SCOPED_TRACE(c.what);
        Lv2Plugin plugin(lv2_host(), lv2_base + "cross", rate);
        plugin.activate();
        const auto out = run_in_pieces(plugin, {c.main, c.side}, 8);
        // The product's envelope is the side-chain's, so with its peaks
        // near the main input's its RMS level lies up to 12 dB below (a
        // steady chord under drums: -11.4 dB; drums crossed with
        // themselves: -2.4 dB); the raw product lay 30 dB below, or its
        // peaks 13 dB above full scale.
        const double level = rms_db(out[0], settled) - rms_db(c.main, settled);
        const double peak = peak_db(out[0], 0) - peak_db(c.main, 0);
        EXPECT_GT(level, -12.0);
        EXPECT_LT(level, 3.0);
        EXPECT_LT(peak, 5.0);
        EXPECT_EQ(plugin.realtime_allocations(), 0u);
    }
}

TEST(Lv2Safety, CrossSynthesisGainAndMixDoWhatTheySay) {
    // Mix 0 is the main input delayed by the latency, whatever the
    // side-chain; with a silent side-chain the main input passes, once the
    // silence has lasted; the gain scales the whole.
    const double rate = 48000;
    const std::size_t frames = 96000;
    const std::vector<float> drums = drum_loop(rate, frames), notes = chord(rate, frames), silence(frames, 0.0f);
    struct Case {
        const char *what;
        float gain, mix;
        const std::vector<float> &side;
        double scale; // the output is scale * the delayed main input, or -1: not that
    };
    for (const Case &c : {Case{"dry", 0, 0, drums, 1.0}, Case{"dry, -6 dB", -6, 0, drums, 0.501187},
                          Case{"no side-chain", 0, 1, silence, 1.0}, Case{"no side-chain, +3 dB", 3, 0.5f, silence, 1.412538}}) {
        SCOPED_TRACE(c.what);
        Lv2Plugin plugin(lv2_host(), lv2_base + "cross", rate);
        plugin.set("gain", c.gain);
        plugin.set("mix", c.mix);
        plugin.activate();
        const auto out = run_in_pieces(plugin, {notes, c.side}, 9);
        for (std::size_t i = 0; i < frames; ++i) {
            if (c.side.data() == silence.data() && i < 48000) continue; // the fade to dry
            const float expected = i < 1023 ? 0.0f : static_cast<float>(c.scale) * notes[i - 1023];
            ASSERT_NEAR(out[0][i], expected, 1e-6f) << i;
        }
    }
}

// ---- the transient extractor at any level ----

enum class Sound { tone, noise, clicks };

// One second of a 440 Hz tone, white noise, or clicks (a 2 ms burst every
// 0.25 s over a tone 30 dB down), at RMS `level` (dBFS) for the first two
// and peak `level` for the clicks.
std::vector<float> sound(Sound kind, double level_db, double rate) {
    const double a = std::pow(10.0, level_db / 20.0);
    std::vector<float> out(static_cast<std::size_t>(rate));
    std::uint32_t state = 12;
    for (std::size_t i = 0; i < out.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * std::sqrt(3.0);
        const double tone = std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate);
        const bool in_click = i % static_cast<std::size_t>(rate / 4) < static_cast<std::size_t>(rate / 500);
        out[i] = static_cast<float>(kind == Sound::tone    ? a * std::sqrt(2.0) * tone
                                    : kind == Sound::noise ? a * noise
                                                           : a * ((in_click ? noise / std::sqrt(3.0) : 0.0) + 0.03 * tone));
    }
    return out;
}

TEST(Lv2Safety, TransientExtractorRemovesTonesAndNoiseAndKeepsClicksAtAnyLevel) {
    const double rate = 48000;
    // At the defaults, measured: the tone and the noise go entirely, the
    // clicks lose 3.6 dB, at every level; with absolute thresholds (0.3,
    // 0.05) a tone or noise at -20 dBFS or louder passed nearly whole.
    for (const double level : {-40.0, -20.0, -6.0}) {
        for (const Sound kind : {Sound::tone, Sound::noise, Sound::clicks}) {
            const char *name = kind == Sound::tone ? "tone" : kind == Sound::noise ? "noise" : "clicks";
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(level));
            Lv2Plugin plugin(lv2_host(), lv2_base + "transient", rate);
            plugin.activate();
            const std::vector<float> in = sound(kind, level, rate);
            const auto out = run_in_pieces(plugin, {in}, 14);
            std::vector<float> delayed(in.size(), 0.0f);
            std::copy(in.begin(), in.end() - 1023, delayed.begin() + 1023);
            const double change = rms_db(out[0], 12000) - rms_db(delayed, 12000);
            if (kind == Sound::clicks) {
                EXPECT_GT(change, -6.0);
            } else {
                EXPECT_LT(change, -30.0);
            }
        }
    }
}

// ---- the freeze ----

// The frequency in `from` .. `to` Hz (0.1 Hz steps) where `v` from sample
// `start` on has the most energy: a Goertzel scan.
double strongest_frequency(const std::vector<float> &v, std::size_t start, double rate, double from, double to) {
    double best = 0.0, best_power = -1.0;
    for (double f = from; f <= to; f += 0.1) {
        const double w = 2.0 * std::cos(2 * M_PI * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = start; i < v.size(); ++i) {
            const double s0 = v[i] + w * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

double mean_of(const std::vector<float> &v, std::size_t start) {
    double sum = 0.0;
    for (std::size_t i = start; i < v.size(); ++i) sum += v[i];
    return sum / static_cast<double>(v.size() - start);
}

TEST(Lv2Safety, FreezeHoldsASteadyTonesPitchWithoutDC) {
    // A tone, then silence with the switch on: what plays is the held
    // sound. Holding one frame gave lines at multiples of the hop rate
    // (187.5 and 281.25 Hz for 220 Hz at 1024) and a DC offset.
    const double rate = 48000;
    const std::size_t frozen_at = 72000, frames = 4 * 48000, measured = 120000;
    for (const double tone : {220.0, 97.0, 440.0}) {
        for (const int frame : {1024, 4096}) {
            SCOPED_TRACE(std::to_string(tone) + " Hz at frame " + std::to_string(frame));
            std::vector<float> in(frames, 0.0f);
            for (std::size_t i = 0; i < frozen_at; ++i)
                in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * tone * static_cast<double>(i) / rate));
            Lv2Plugin plugin(lv2_host(), lv2_base + "freeze", rate);
            plugin.set("frame", static_cast<float>(frame));
            plugin.set("levels", 0.8f);
            plugin.activate();
            std::vector<float> out(frames);
            for (std::size_t done = 0; done < frames; done += 500) {
                if (done == frozen_at) plugin.set("freeze", 1);
                plugin.run({in.data() + done}, {out.data() + done}, 500);
            }
            const double found = strongest_frequency(out, measured, rate, tone * 0.8, tone * 1.2);
            EXPECT_NEAR(found / tone, 1.0, 0.01) << found << " Hz";
            EXPECT_GT(rms_db(out, measured), 20 * std::log10(0.5 / std::sqrt(2.0)) - 3.0) << "the tone is held";
            EXPECT_LT(std::fabs(mean_of(out, measured)), 1e-3);
            EXPECT_EQ(plugin.realtime_allocations(), 0u);
        }
    }
}

TEST(Lv2Safety, FreezeOffGivesTheInputDelayedBitForBitAndAFrozenDrumLoopHasNoDC) {
    const double rate = 48000;
    const std::vector<float> drums = drum_loop(rate, 4 * 48000);
    Lv2Plugin plugin(lv2_host(), lv2_base + "freeze", rate);
    plugin.activate();
    const auto open = run_in_pieces(plugin, {drums}, 15);
    for (std::size_t i = 0; i < drums.size(); ++i)
        ASSERT_EQ(open[0][i], i < 1023 ? 0.0f : drums[i - 1023]) << i;

    plugin.set("freeze", 1);
    const auto held = run_in_pieces(plugin, {std::vector<float>(drums.size(), 0.0f)}, 16);
    EXPECT_GT(rms_db(held[0], 48000), rms_db(drums, 0) - 12.0) << "the loop is held";
    // The loop's mean is that of the second it holds: the hold adds no DC
    // of its own (one held frame added the approximation's, every hop).
    const std::vector<float> last_second(drums.end() - 48000, drums.end());
    EXPECT_LT(std::fabs(mean_of(held[0], 48000)), std::fabs(mean_of(last_second, 0)) + 2e-4);
}

// ---- activation, as DAWs do it ----

TEST(Lv2Safety, ActivateReportsTheLatencyOfTheFrameSizeSetSinceTheLastRun) {
    // Ardour's order when it loads a session: an activate(), one run() and a
    // deactivate() at the default controls to read the latency, then the
    // session's frame size written to the port, then activate() and, before
    // any run(), the latency read again to size the export's pre-roll. A
    // latency port still holding the default frame's (1023) made that
    // pre-roll too short: a 4096 frame lost the region's first 2303 samples.
    for (const char *slug : {"band", "denoise-mono", "denoise-stereo", "freeze", "transient", "cross"}) {
        for (const int frame : {256, 512, 2048, 4096}) {
            SCOPED_TRACE(std::string(slug) + " at frame " + std::to_string(frame));
            Lv2Plugin plugin(lv2_host(), lv2_base + slug, 48000);
            std::vector<std::vector<float>> in(plugin.audio_inputs(), std::vector<float>(1024, 0.0f));
            std::vector<std::vector<float>> out(plugin.audio_outputs(), std::vector<float>(1024));
            std::vector<const float *> in_ports;
            std::vector<float *> out_ports;
            for (auto &channel : in) in_ports.push_back(channel.data());
            for (auto &channel : out) out_ports.push_back(channel.data());
            plugin.activate();
            plugin.run(in_ports, out_ports, 1024);
            plugin.deactivate();
            ASSERT_EQ(plugin.get("latency"), 1023.0f);
            plugin.set("frame", static_cast<float>(frame));
            plugin.activate();
            EXPECT_EQ(plugin.get("latency"), static_cast<float>(frame - 1)) << "before any run()";
            plugin.run(in_ports, out_ports, 1024);
            EXPECT_EQ(plugin.get("latency"), static_cast<float>(frame - 1)) << "after a run()";
        }
    }
}

TEST(Lv2Safety, ABuildAskedForBeforeActivateDoesNotReplaceTheEngineActivateBuilt) {
    // Ardour's latency probe runs at the session's frame size before its
    // next activate(); the plug-in asks its worker for that engine there. An
    // answer after activate() must not swap in, faded, a second engine of
    // the same settings at the start of the export.
    for (const char *slug : {"band", "denoise-mono"}) {
        SCOPED_TRACE(slug);
        Lv2Plugin plugin(lv2_host(), lv2_base + slug, 48000);
        ASSERT_EQ(plugin.audio_inputs(), 1u);
        const LV2_Handle handle = lilv_instance_get_handle(plugin.instance());
        std::vector<float> silence(1024, 0.0f), out(1024);
        plugin.activate();
        plugin.run({silence.data()}, {out.data()}, 1024);
        plugin.set("frame", 256.0f);
        plugin.hold_work();
        plugin.run({silence.data()}, {out.data()}, 1024);
        plugin.deactivate();
        plugin.activate();
        plugin.answer_work();
        const auto input = inputs_for(1, 48000, 12000);
        std::vector<float> played(input[0].size());
        for (std::size_t done = 0; done < played.size(); done += 500)
            plugin.run({input[0].data() + done}, {played.data() + done}, 500);
        EXPECT_EQ(plugin.diagnostics()->rebuilds(handle), 0u);
        EXPECT_EQ(plugin.get("latency"), 255.0f);
    }
}

TEST(Lv2Safety, AnActivateWithoutADeactivateKeepsWhatWasFed) {
    // LV2 forbids the order, but a host that activates an active instance
    // again must not lose the stream: a fresh engine would drop as much of
    // it as the latency.
    for (const int frame : {1024, 2048, 4096}) {
        SCOPED_TRACE(frame);
        Lv2Plugin plugin(lv2_host(), lv2_base + "band", 48000);
        plugin.set("frame", static_cast<float>(frame));
        plugin.activate();
        const auto input = inputs_for(1, 48000, 30000);
        std::vector<float> out(input[0].size());
        for (std::size_t done = 0; done < out.size(); done += 1000) {
            if (done == 3000) plugin.activate();
            plugin.run({input[0].data() + done}, {out.data() + done}, 1000);
        }
        for (std::size_t i = static_cast<std::size_t>(frame); i < out.size(); ++i)
            ASSERT_NEAR(out[i], input[0][i - static_cast<std::size_t>(frame - 1)], 1e-5f) << i;
    }
}

} // namespace

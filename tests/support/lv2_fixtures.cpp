/*
 * Makes repeatable input signals and temporary graph files, and renders a graph design offline as
 * the reference for a plug-in's output. The design is checked against the loaded module before it
 * is built and rendered. The comparison then lines up the two outputs by their delays and demands
 * exact float equality.
 */
#include "support/lv2_fixtures.h"

#include "support/harness.h"

#include "tools/graph/graph_check.h"
#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace norvane::test {

Lv2Host &lv2_host() {
    static Lv2Host instance(NORVANE_LV2_PATH);
    return instance;
}

// The same seed gives the same samples. The upper 24 bits of the state become noise from -0.05 up
// to just below 0.05. At 48000 Hz a click fills the first 8 of every 4800 frames.
std::vector<float> test_signal(double rate, std::size_t frames, std::uint32_t seed) {
    std::vector<float> signal(frames);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1;
        const double click = (i % static_cast<std::size_t>(rate / 10)) < 8 ? 0.6 : 0.0;
        signal[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t) +
                                       click + noise);
    }
    return signal;
}

std::vector<std::vector<float>> inputs_for(std::size_t channels, double rate, std::size_t frames) {
    std::vector<std::vector<float>> input;
    // Seeds run 17, 1017, 2017 and so on; tones and clicks are the same on every channel.
    for (std::size_t c = 0; c < channels; ++c)
        input.push_back(test_signal(rate, frames, 17 + 1000 * static_cast<std::uint32_t>(c)));
    return input;
}

GraphFile::GraphFile(const std::string &name, const std::string &text)
    : path_(::testing::TempDir() + "/" + std::to_string(::getpid()) + "-" + name) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a reader gets the path.
    std::ofstream(path_) << text;
}

GraphFile::~GraphFile() { std::filesystem::remove(path_); }

std::vector<std::vector<float>> render_design(const GraphDesign &design, const std::vector<std::vector<float>> &input,
                                              double rate,
                                              const std::function<void(BuiltGraph &, std::uint64_t)> &after_block) {
    check_graph(design, module(), static_cast<int>(input.size()));
    BuiltGraph built = build_graph(design, module(), rate);
    Audio audio;
    audio.sample_rate = rate;
    audio.channels = input;
    RenderOptions options;
    if (after_block) options.after_block = [&](std::uint64_t b) { after_block(built, b); };
    return render(built, audio, options).channels;
}

void expect_aligned_equal(const std::vector<float> &out, const std::vector<float> &render, std::size_t latency,
                          std::size_t chain_delay) {
    ASSERT_GT(out.size(), latency);
    ASSERT_GE(latency, chain_delay);
    // With latency 1000 and chain_delay 300, shift is 700: out[1000] is compared with render[300],
    // and out[0] to out[699] must be silent. Frames 700 to 999 are not compared.
    const std::size_t shift = latency - chain_delay;
    const std::vector<float> expected(render.begin() + static_cast<std::ptrdiff_t>(chain_delay), render.end());
    for (std::size_t k = 0; k + latency < out.size() && k < expected.size(); ++k)
        if (out[k + latency] != expected[k]) {
            ADD_FAILURE() << "first difference at frame " << k << " (shifted by " << latency
                          << "): " << out[k + latency] << " != " << expected[k];
            return;
        }
    // Before the render's first output the plug-in gives silence.
    for (std::size_t k = 0; k < shift; ++k)
        if (out[k] != 0.0f) {
            ADD_FAILURE() << "frame " << k << " inside the latency is " << out[k];
            return;
        }
}

} // namespace norvane::test

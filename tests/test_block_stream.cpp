// Streaming a graph in pieces of any length: the output is the block-by-block
// render delayed by the stream's latency, whatever the pieces, and feeding
// a piece allocates nothing.
#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/render/render.h"
#include "support/alloc_counter.h"
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace norvane;

namespace {

constexpr double rate = 48000.0;

using test::threshold_graph;

// Channel 0 gets noise and channel 2 a slow ramp for the threshold; channel 1 is left silent. The
// seed is fixed, so repeated calls give identical input.
Audio test_input(std::size_t frames) {
    Audio input = silent_audio(rate, 3, frames);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits stay below 16777216 and fit a float exactly, so samples lie from -0.5 up
        // to but not including 0.5; 8388608 gives 0.
        input.channels[0][i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        // The threshold climbs from 0 towards 0.1: of 20000 frames, frame 10000 holds 0.05.
        input.channels[2][i] = 0.1f * static_cast<float>(i) / static_cast<float>(frames);
    }
    return input;
}

BuiltGraph built(const char *json) {
    const GraphDesign design = parse_graph_json(json, "stream.json");
    check_graph(design, test::module(), -1);
    return build_graph(design, test::module(), rate);
}

// Streams `input` in pieces whose lengths `next_piece` chooses.
template <class Pieces>
Audio stream_in_pieces(BuiltGraph &graph, const Audio &input, Pieces next_piece) {
    // Constructed before any count is taken, so only process() is held to allocating nothing.
    BlockStream stream(graph);
    Audio output = silent_audio(rate, stream.output_channels(), input.frames());
    std::vector<const float *> in(static_cast<std::size_t>(stream.input_channels()));
    std::vector<float *> out(static_cast<std::size_t>(stream.output_channels()));
    for (std::size_t start = 0; start < input.frames();) {
        // The last piece is cut to what remains: in pieces of 37, 20000 frames end with one of 20.
        // next_piece must never return 0, or the loop would not advance.
        const std::size_t frames = std::min(next_piece(), input.frames() - start);
        for (std::size_t c = 0; c < in.size(); ++c) in[c] = input.channels[c].data() + start;
        for (std::size_t o = 0; o < out.size(); ++o) out[o] = output.channels[o].data() + start;
        const std::size_t before = test::thread_allocations();
        stream.process(in.data(), out.data(), frames);
        EXPECT_EQ(test::thread_allocations(), before) << "piece at " << start;
        start += frames;
    }
    return output;
}

TEST(BlockStream, AnyPiecesGiveTheRenderDelayedByTheLatency) {
    const Audio input = test_input(20000);
    BuiltGraph offline = built(threshold_graph);
    const Audio expected = render(offline, input, {});

    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(1, 300);
    const struct {
        const char *name;
        std::function<std::size_t()> piece;
    } cases[] = {
        {"one frame at a time", [] { return std::size_t{1}; }},
        {"a block less one", [] { return std::size_t{63}; }},
        {"exact blocks", [] { return std::size_t{64}; }},
        {"37 frames", [] { return std::size_t{37}; }},
        {"random 1 to 300", [&] { return any(random); }},
        {"all at once", [] { return std::size_t{20000}; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph for each case, so no unit state carries over from the previous stream.
        BuiltGraph graph = built(threshold_graph);
        const Audio output = stream_in_pieces(graph, input, c.piece);
        // A block of 64 can run only once its last frame is in, so render frame 0 comes out at
        // frame 63.
        const std::size_t latency = 63;
        ASSERT_EQ(output.channel_count(), 2);
        for (std::size_t o = 0; o < 2; ++o) {
            for (std::size_t i = 0; i < latency; ++i) ASSERT_EQ(output.channels[o][i], 0.0f) << "output " << o;
            // Equality is exact, as piece lengths must not alter the arithmetic. The last frame
            // compared is render frame 19936, before the partial block that starts at 19968.
            for (std::size_t i = latency; i < input.frames(); ++i)
                ASSERT_EQ(output.channels[o][i], expected.channels[o][i - latency]) << "output " << o << " frame " << i;
        }
    }
}

TEST(BlockStream, ReadsTheChannelsTheGraphNamesAndReportsItsLatency) {
    BuiltGraph graph = built(threshold_graph);
    BlockStream stream(graph);
    // The highest channel named is in:2, which makes three, although channel 1 is never read.
    EXPECT_EQ(stream.input_channels(), 3);
    EXPECT_EQ(stream.output_channels(), 2);
    EXPECT_EQ(stream.latency(), 63u);
}

} // namespace

// A built graph's real-time pool is sized from the graph: large enough for
// everything its units take, at the largest frames and with the units that
// allocate on their first frame, and far below the engine's default for
// small graphs. And graphs built on several threads at once each see only
// their own units' messages.
#include "engine/messages.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/input_error.h"
#include "tools/render/render.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;

namespace {

constexpr double rate = 48000.0;

Audio noise(std::size_t frames) {
    Audio input = silent_audio(rate, 1, frames);
    std::uint32_t state = 99;
    for (float &v : input.channels[0]) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return input;
}

// Renders two frames' worth past the first frame, so that every unit that
// allocates on its first frame has done so, and checks the pool an offline
// graph is confined to after construction served every call.
void expect_pool_suffices(const GraphDesign &design, std::size_t frames) {
    check_graph(design, test::module(), 1);
    BuiltGraph built = build_graph(design, test::module(), rate, GraphUse::offline);
    render(built, noise(3 * frames), {});
    const RtPool &pool = built.world->pool();
    EXPECT_EQ(pool.refused_calls(), 0u) << design.source;
    EXPECT_LE(pool.peak_bytes(), pool.limit_bytes()) << design.source;
}

} // namespace

class PoolForChain : public ::testing::TestWithParam<const char *> {};

TEST_P(PoolForChain, ServesEveryUnitAtTheLargestFrame) {
    const GraphDesign design = parse_chain(GetParam(), 1);
    expect_pool_suffices(design, 16384);
}

INSTANTIATE_TEST_SUITE_P(
    LargeFrames, PoolForChain,
    ::testing::Values(
        "DWT frame=16384 hop=0.25 window=hann wavelet=daub20 | WT_Transient path_threshold=0.1 end_threshold=0.05 | "
        "WT_Freeze freeze=1 | IDWT",
        "DWT frame=16384 hop=0.5 window=sine | WT_MagAbove threshold=0.1 | WT_FilterScale fraction=0.5 | "
        "WT_TimeWipe fraction=0.5 | IDWT",
        "DWT frame=16384 hop=0.25 window=hann | WT_Onset threshold=0.1",
        "DWT frame=16384 hop=1 window=none buffer=16384 | WT_ModulusSum"));

TEST(PoolForGraph, ServesEveryExampleGraphAndStaysSmallForSmallGraphs) {
    for (const auto &entry : std::filesystem::directory_iterator(NORVANE_SOURCE_DIR "/examples")) {
        if (entry.path().extension() != ".json") continue;
        GraphDesign design = load_graph_file(entry.path().string());
        if (design.block_size <= 0) design.block_size = 64;
        try {
            check_graph(design, test::module(), 1);
        } catch (const InputError &) {
            continue; // an example that reads two inputs
        }
        expect_pool_suffices(design, 4096);
    }
    const BuiltGraph small =
        build_graph(parse_chain("DWT frame=1024 | IDWT", 1), test::module(), rate, GraphUse::offline);
    EXPECT_LT(small.world->pool().limit_bytes(), RtPool::default_bytes / 16);
}

TEST(ConstructionMessages, StayWithTheThreadThatBuilds) {
    // Refused builds on four threads at once: each sees its own unit's
    // message and refusal, and none swaps another thread's capture.
    const GraphDesign refused = parse_chain("DWT frame=96 window=none | IDWT", 1);
    const GraphDesign fine = parse_chain("DWT frame=256 | IDWT", 1);
    MessageCapture outside;
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < errors.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                try {
                    build_graph(t % 2 ? refused : fine, test::module(), rate);
                } catch (const InputError &e) {
                    errors[t] = e.what();
                }
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (std::size_t t = 0; t < errors.size(); ++t)
        EXPECT_EQ(errors[t].find("the module refused it") != std::string::npos, t % 2 == 1) << errors[t];
    // Every refusal's message still reaches the process-wide sink, whole.
    const std::string line = "DWTBase_Ctor error: buffer size (96) not a power of two.\n";
    std::size_t count = 0;
    for (std::size_t at = outside.text().find(line); at != std::string::npos; at = outside.text().find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 4u * 50u);
}

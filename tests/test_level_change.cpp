// LevelChange: each level's change from the frame before and its energy,
// in one pass over the DWT's buffer. Summed over the levels, the change is
// WT_Onset's own measure of the frame; each level's sums cover exactly its
// own coefficients; and the frame kept for the next comparison is the one
// just measured.
#include "tools/analysis/level_change.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/render/block_stream.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace norvane;

namespace {

// The group of coefficient i: 0 for the scaling coefficient, l + 1 for
// level l (indices 2^l .. 2^(l+1) - 1).
std::size_t group_of(std::size_t i) {
    std::size_t g = 0;
    for (std::size_t rest = i; rest > 0; rest >>= 1) ++g;
    return g;
}

TEST(LevelChange, EachLevelsSumsCoverItsOwnCoefficientsAndTheFrameBefore) {
    constexpr std::size_t size = 256;
    LevelChange change(size);
    ASSERT_EQ(change.groups(), 9u);
    std::vector<float> difference(change.groups()), energy(change.groups());
    // One coefficient at a time, each at the edges of its level: its
    // change (from zeros, then back to zeros) and energy land in its group
    // alone.
    for (const std::size_t i : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 31u, 32u, 63u, 64u, 127u, 128u, 200u, 255u}) {
        SCOPED_TRACE(i);
        std::vector<float> frame(size, 0.0f);
        frame[i] = -3.0f;
        change.measure(frame.data(), difference.data(), energy.data());
        for (std::size_t g = 0; g < change.groups(); ++g) {
            EXPECT_EQ(difference[g], g == group_of(i) ? 3.0f : 0.0f) << "group " << g;
            EXPECT_EQ(energy[g], g == group_of(i) ? 9.0f : 0.0f) << "group " << g;
        }
        // The same frame again changes nothing; zeros after it change
        // what it held.
        change.measure(frame.data(), difference.data(), energy.data());
        EXPECT_EQ(difference[group_of(i)], 0.0f);
        const std::vector<float> zeros(size, 0.0f);
        change.measure(zeros.data(), difference.data(), energy.data());
        EXPECT_EQ(difference[group_of(i)], 3.0f);
        EXPECT_EQ(energy[group_of(i)], 0.0f);
    }
}

// The frames of a DWT of noise, measured beside a WT_Onset in raw mode on
// the same chain: the changes summed over the groups and divided by the
// frame's size are the unit's mean absolute difference (up to the order of
// the additions), and each group's energy is the sum of its squares.
TEST(LevelChange, SummedOverTheLevelsIsWtOnsetsMeasure) {
    const GraphDesign design = parse_graph_json(R"({
      "block_size": 64, "buffers": [{"frames": 1024}],
      "units": [
        {"id": "dwt", "unit": "DWT", "inputs": [0, "in:0", 0.0625, 1, 0, 1024, 2]},
        {"id": "onset", "unit": "WT_Onset", "rate": "control", "inputs": ["dwt", 0, 0, 1]}
      ],
      "outputs": ["dwt", "onset"]})",
                                                "level_change.json");
    check_graph(design, test::module(), 1);
    BuiltGraph graph = build_graph(design, test::module(), 48000.0, GraphUse::offline);
    const SoundBuffer &buffer = graph.world->buffers().record(0);
    LevelChange change(1024);
    std::vector<float> difference(change.groups()), energy(change.groups());
    std::vector<float> in(64), out(2 * 64);
    float *outs[] = {out.data(), out.data() + 64};
    const float *ins[] = {in.data()};
    std::uint32_t state = 7;
    int compared = 0;
    for (int block = 0; block < 200; ++block) {
        for (float &x : in) {
            state = state * 1664525u + 1013904223u;
            x = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * (block < 100 ? 0.2f : 1.0f);
        }
        run_block(graph, ins, 1, outs);
        if (out[0] < 0.0f) continue;
        change.measure(buffer.sample_data, difference.data(), energy.data());
        std::vector<double> squares(change.groups(), 0.0);
        for (std::size_t i = 0; i < 1024; ++i)
            squares[group_of(i)] += static_cast<double>(buffer.sample_data[i]) * buffer.sample_data[i];
        double sum = 0.0;
        for (std::size_t g = 0; g < change.groups(); ++g) {
            sum += difference[g];
            EXPECT_NEAR(energy[g], squares[g], 1e-5 * squares[g] + 1e-30) << "block " << block << ", group " << g;
        }
        // The unit's first frame is only kept; from the second on both compare.
        if (compared++ == 0) continue;
        const double unit = out[64];
        EXPECT_NEAR(sum / 1024.0, unit, 1e-5 * unit) << "block " << block;
    }
    EXPECT_GT(compared, 100);
}

} // namespace

// WT_FilterScale and WT_TimeWipe: which indices of a frame they silence.
#include "support/harness.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using Ranges = std::vector<std::pair<int, int>>; // [begin, end) index ranges

// Per-level counts of leading coefficients, as index ranges (level j starts at 2^j).
Ranges leading(const std::vector<int> &per_level) {
    // Keeps one range per level even when its count is 0. For example, {1, 1, 2} gives [1,2),
    // [2,3), [4,6), and normalised() turns that into [1,3), [4,6).
    Ranges ranges;
    for (size_t j = 0; j < per_level.size(); ++j) {
        const int start = 1 << j;
        ranges.push_back({start, start + per_level[j]});
    }
    return ranges;
}

class ScaleBand : public EngineTest {
protected:
    // One block of `kind` with `fraction` on a frame of `count` coefficients,
    // all 1. Returns the indices that were zeroed, as ranges.
    Ranges zeroed(const std::string &kind, float fraction, int count) {
        // Buffer 0 is allocated anew for each call and filled with ones, so a zero found after the
        // step was written by the unit under test.
        world().buffers().allocate(0, count);
        float *data = world().buffers().record(0).sample_data;
        std::fill_n(data, count, 1.0f);
        Graph &g = make_graph();
        // The first input is the number of the buffer to work on, the second the fraction. The
        // unit edits the frame in place and outputs the buffer number, which is checked after the
        // step.
        const UnitId unit = g.add_unit(kind, {Wire::constant(0), Wire::constant(fraction)}, Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], 0.0f);
        Ranges ranges;
        for (int i = 0; i < count; ++i) {
            if (data[i] != 0.0f) continue;
            // A zero directly after the last range extends it, otherwise it opens a new one. The
            // result is therefore ascending, with no empty or touching ranges, and expectations
            // need the same form to compare equal.
            if (!ranges.empty() && ranges.back().second == i)
                ranges.back().second = i + 1;
            else
                ranges.push_back({i, i + 1});
        }
        // One test calls this helper many times, so the graph is removed before the next call
        // allocates buffer 0 again.
        destroy_graphs();
        return ranges;
    }
};

// Merges adjacent ranges and drops empty ones, so expectations can be
// written level by level.
Ranges normalised(const Ranges &ranges) {
    // Only the last range kept is looked at, so the input must be in ascending order.
    Ranges out;
    for (const auto &r : ranges) {
        if (r.first == r.second) continue;
        if (!out.empty() && out.back().second == r.first)
            out.back().second = r.second;
        else
            out.push_back(r);
    }
    return out;
}

} // namespace

TEST_F(ScaleBand, ZeroedIndices) {
    struct Case {
        const char *unit;
        float fraction;
        int count;
        Ranges expected;
    };
    // With 10 levels, 0.25 gives 2.5, rounded to 3 levels: indices 1 to 7. A negative fraction
    // counts from the fine end, so -0.25 silences levels 7 to 9, from index 128 up. WT_TimeWipe
    // takes its share inside each level instead: at 0.25, level 0 has 0.25 of a coefficient and
    // loses none, level 1 has 0.5 and loses one, level 3 loses 2 of 8.
    const Case cases[] = {
        // 1024 coefficients: 10 levels. Shares of the level count round half up.
        {"WT_FilterScale", 0.25f, 1024, {{1, 8}}},
        {"WT_FilterScale", 0.24f, 1024, {{1, 4}}},
        {"WT_FilterScale", 0.05f, 1024, {{1, 2}}},
        {"WT_FilterScale", 0.04f, 1024, {}},
        {"WT_FilterScale", 0.3f, 1024, {{1, 8}}},
        {"WT_FilterScale", 1.0f, 1024, {{1, 1024}}}, // index 0 kept
        {"WT_FilterScale", -0.25f, 1024, {{128, 1024}}},
        {"WT_FilterScale", -0.7f, 1024, {{8, 1024}}},
        {"WT_FilterScale", -1.0f, 1024, {{1, 1024}}},
        {"WT_FilterScale", 1.01f, 1024, {}},
        {"WT_FilterScale", -1.5f, 1024, {}},
        {"WT_FilterScale", 0.0f, 1024, {}},
        {"WT_FilterScale", -0.0f, 1024, {}},
        {"WT_FilterScale", qnan, 1024, {}},
        {"WT_FilterScale", inf, 1024, {}},
        {"WT_FilterScale", -inf, 1024, {}},
        {"WT_TimeWipe", 0.5f, 1024, leading({1, 1, 2, 4, 8, 16, 32, 64, 128, 256})},
        {"WT_TimeWipe", 0.25f, 1024, leading({0, 1, 1, 2, 4, 8, 16, 32, 64, 128})},
        {"WT_TimeWipe", 1.0f, 1024, {{1, 1024}}},
        {"WT_TimeWipe", -0.5f, 1024, {}}, // no fine-end mode
        {"WT_TimeWipe", 0.0f, 1024, {}},
        {"WT_TimeWipe", 1.5f, 1024, {}},
        {"WT_TimeWipe", qnan, 1024, {}},
        {"WT_TimeWipe", inf, 1024, {}},
        // 12 coefficients: 3 levels, indices 1 .. 7; 8 .. 11 are never touched.
        {"WT_FilterScale", 1.0f, 12, {{1, 8}}},
        {"WT_FilterScale", -1.0f, 12, {{1, 8}}},
        {"WT_FilterScale", -0.34f, 12, {{4, 8}}},
        {"WT_TimeWipe", 1.0f, 12, {{1, 8}}},
        {"WT_TimeWipe", 0.5f, 12, leading({1, 1, 2})},
        // Frames without levels.
        {"WT_FilterScale", 1.0f, 1, {}},
        {"WT_FilterScale", -1.0f, 1, {}},
        {"WT_TimeWipe", 1.0f, 1, {}},
        {"WT_FilterScale", 1.0f, 2, {{1, 2}}},
        {"WT_FilterScale", -1.0f, 2, {{1, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.fraction) + " on " + std::to_string(c.count));
        // Both sides are in merged form here, so a row may list ranges level by level or as one
        // span.
        EXPECT_EQ(zeroed(c.unit, c.fraction, c.count), normalised(c.expected));
    }
}

TEST_F(ScaleBand, OppositeFractionsTogetherSilenceEveryDetailLevel) {
    world().buffers().allocate(0, 1024);
    float *data = world().buffers().record(0).sample_data;
    std::fill_n(data, 1024, 1.0f);
    Graph &g = make_graph();
    // Of 10 levels, 0.3 silences the 3 coarsest, indices 1 to 7, and -0.7 the 7 finest, indices 8
    // to 1023. The two meet without a gap.
    const UnitId coarse = g.add_unit("WT_FilterScale", {Wire::constant(0), Wire::constant(0.3f)}, Rate::control);
    // Wiring the first unit's output in as the buffer number makes both units work on the same
    // frame.
    g.add_unit("WT_FilterScale", {Wire::unit(coarse), Wire::constant(-0.7f)}, Rate::control);
    g.step();
    EXPECT_EQ(data[0], 1.0f);
    // Indices 1 to 1023 are 1023 values; index 0 belongs to no level and is checked separately
    // above.
    EXPECT_EQ(std::count(data + 1, data + 1024, 0.0f), 1023);
}

TEST_F(ScaleBand, NegativeChainLeavesTheFrame) {
    for (const char *kind : {"WT_FilterScale", "WT_TimeWipe"}) {
        SCOPED_TRACE(kind);
        world().buffers().allocate(0, 16);
        float *data = world().buffers().record(0).sample_data;
        std::fill_n(data, 16, 1.0f);
        Graph &g = make_graph();
        // A fraction of 1 silences every level when the buffer number is valid, so an untouched
        // frame can only be due to the -1, which has to be passed on unchanged for units further
        // down the chain.
        const UnitId unit = g.add_unit(kind, {Wire::constant(-1), Wire::constant(1.0f)}, Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], -1.0f);
        EXPECT_EQ(std::count(data, data + 16, 1.0f), 16);
        destroy_graphs();
    }
}

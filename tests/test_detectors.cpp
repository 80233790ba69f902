// WT_Onset and WT_ModulusSum: frames into control values.
#include "support/harness.h"

#include "processors/detectors.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float no_frame = -1.0f;

// A detector on a chain fed from a control signal.
class Detector : public EngineTest {
protected:
    void start(const char *kind, std::vector<float> settings = {}) {
        graph = &make_graph();
        chain = graph->add_signal(Rate::control);
        graph->signal_data(chain)[0] = no_frame;
        std::vector<Wire> inputs = {Wire::signal(chain)};
        for (float s : settings) inputs.push_back(Wire::constant(s));
        unit = graph->add_unit(kind, inputs, Rate::control);
    }
    // One block: a frame of `values` in buffer `buffer`, or none when
    // `values` is empty. Returns the unit's output.
    float block(const std::vector<float> &values, size_t buffer = 0) {
        if (values.empty()) {
            graph->signal_data(chain)[0] = no_frame;
        } else {
            world().buffers().allocate(buffer, static_cast<int>(values.size()));
            std::copy(values.begin(), values.end(), world().buffers().record(buffer).sample_data);
            graph->signal_data(chain)[0] = static_cast<float>(buffer);
        }
        graph->step();
        return graph->output(unit)[0];
    }
    void set(std::uint32_t input, float value) { graph->set_constant(unit, input, value); }
    WT_Onset *onset_state() { return reinterpret_cast<WT_Onset *>(graph->unit(unit)); }

    Graph *graph = nullptr;
    SignalId chain{};
    UnitId unit{};
};

std::vector<float> flat(float value) { return std::vector<float>(8, value); }

// Onset inputs: threshold, minimum gap, raw output.
std::vector<float> onset_settings(float threshold, float gap, float raw) { return {threshold, gap, raw}; }

using Onset = Detector;
using ModulusSum = Detector;

} // namespace

TEST_F(Onset, MinimumGapBetweenOnsets) {
    // Frames alternate so that every compared frame differs by 1 on average:
    // the pattern shows in which frames an onset is reported.
    struct Case {
        float gap;
        const char *onsets; // per frame, from the first
    };
    const Case cases[] = {
        {0, "01111111"},    {1, "01111111"}, {2, "01010101"}, {3, "01001001"},
        {2.7f, "01010101"}, {-3, "01111111"}, {qnan, "01111111"}, {inf, "01000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gap);
        start("WT_Onset", onset_settings(0.5f, c.gap, 0));
        std::string reported;
        for (int f = 0; f < 8; ++f) {
            reported += block(flat(static_cast<float>(f % 2))) == 1.0f ? '1' : '0';
            EXPECT_EQ(block({}), 0.0f) << "between frames: the held value";
        }
        EXPECT_EQ(reported, c.onsets);
        destroy_graphs();
    }
}

TEST_F(Onset, LoweringTheGapShortensAWaitAlreadyRunning) {
    start("WT_Onset", onset_settings(0.5f, 10, 0));
    std::string reported;
    for (int f = 0; f < 5; ++f) reported += block(flat(static_cast<float>(f % 2))) == 1.0f ? '1' : '0';
    EXPECT_EQ(reported, "01000");
    EXPECT_EQ(onset_state()->wait_count, 7);
    set(2, 2);
    block({});
    EXPECT_EQ(onset_state()->wait_count, 2) << "in the very block, without a frame";
    EXPECT_EQ(block(flat(1)), 0.0f);
    EXPECT_EQ(block(flat(0)), 1.0f);
}

TEST_F(Onset, ThresholdIsStrict) {
    // From all 0 to all 0.5: a mean difference of exactly 0.5.
    struct Case {
        float threshold;
        float onset;
    };
    const Case cases[] = {{0.5f, 0}, {0.49999997f, 1}, {-1, 1}, {qnan, 0}, {inf, 0}, {-inf, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threshold);
        start("WT_Onset", onset_settings(c.threshold, 0, 0));
        block(flat(0));
        EXPECT_EQ(block(flat(0.5f)), c.onset);
        destroy_graphs();
    }
}

TEST_F(Onset, RawOutputIsTheMeanAbsoluteDifference) {
    struct Case {
        float raw;
        float output; // for the second frame
    };
    // Only index 0 changes, by -2 over 4 coefficients: a mean of 0.5.
    const Case cases[] = {{0.5f, 1}, {0.51f, 0.5f}, {1, 0.5f}, {qnan, 1}, {inf, 0.5f}, {-inf, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        start("WT_Onset", onset_settings(0.25f, 0, c.raw));
        EXPECT_EQ(block({2, 1, -1, 3}), 0.0f) << "the first frame is only kept";
        EXPECT_EQ(block({0, 1, -1, 3}), c.output);
        EXPECT_EQ(block({0, 1, -1, 3}), 0.0f) << "an unchanged frame";
        destroy_graphs();
    }
}

// The raw measure is the single-precision sum, in order, of the
// magnitudes (each addition rounded once), over the count: whatever runs
// of unchanged coefficients, zeroed levels among them, the frames hold.
TEST_F(Onset, RawMeasureSumsTheMagnitudesInOrderWhateverRunsAreUnchanged) {
    struct Case {
        const char *what;
        std::size_t unchanged_from, unchanged_to; // coefficients equal in both frames
        bool zeroed;                               // and zero there
    };
    const Case cases[] = {{"all changed", 0, 0, false},
                          {"the first three quarters zeroed", 0, 96, true},
                          {"a run of equal values in the middle", 21, 77, false},
                          {"all unchanged", 0, 128, false},
                          {"a run shorter than sixteen", 40, 50, true}};
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> a(128), b(128);
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = value(rng) * (i % 7 == 0 ? 1e-6f : 1.0f);
            b[i] = value(rng);
            if (i >= c.unchanged_from && i < c.unchanged_to) b[i] = a[i] = c.zeroed ? 0.0f : a[i];
        }
        float sum = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(std::fabs(b[i] - a[i])));
        start("WT_Onset", onset_settings(0.0f, 0, 1));
        block(a);
        EXPECT_EQ(block(b), sum / 128.0f);
        destroy_graphs();
    }
}

TEST_F(Onset, HeldValueBetweenFrames) {
    struct Step {
        float value; // of every coefficient; NAN: no frame
        float raw;
        float output;
    };
    const Step steps[] = {
        {0, 0, 0},    {qnan, 0, 0}, // first frame; held value still 0
        {1, 0, 1},    {qnan, 0, 0}, // onset in the frame block only
        {3, 1, 2},    {qnan, 1, 2}, // raw: the mean, and held
        {qnan, 0, 2},               // raw off: the held value stays
        {3, 0, 0},    {qnan, 0, 2}, // frame blocks give onsets again
        {3, 1, 0},    {qnan, 0, 0}, // a raw mean of 0 is held too
    };
    start("WT_Onset", onset_settings(0.5f, 0, 0));
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        set(3, s.raw);
        EXPECT_EQ(block(std::isnan(s.value) ? std::vector<float>{} : flat(s.value)), s.output);
    }
}

TEST_F(Onset, FrameOfAnotherSizeOutputsZeroAndChangesNothing) {
    start("WT_Onset", onset_settings(0.5f, 2, 1));
    block(flat(0));
    EXPECT_EQ(block(flat(1)), 1.0f);
    EXPECT_EQ(onset_state()->wait_count, 2);
    EXPECT_EQ(block({5, 5, 5, 5}, 1), 0.0f);
    EXPECT_EQ(block({}), 1.0f) << "the held raw value is kept";
    EXPECT_EQ(onset_state()->wait_count, 2) << "the wait is not counted down";
    EXPECT_EQ(onset_state()->stored_count, 8);
    EXPECT_EQ(block(flat(3)), 2.0f) << "compared with the last frame of the stored size";
}

TEST_F(Onset, PoolFailureOnTheFirstFrameWaitsForTheNext) {
    start("WT_Onset", onset_settings(0.5f, 0, 1));
    world().pool().fail_nth(1);
    EXPECT_EQ(block(flat(0)), 0.0f);
    EXPECT_EQ(onset_state()->previous_frame, nullptr);
    EXPECT_EQ(block(flat(1)), 0.0f) << "now the first frame kept";
    EXPECT_EQ(block(flat(4)), 3.0f);

    destroy_graphs();
    start("WT_Onset", onset_settings(0.5f, 0, 1));
    world().pool().fail_from(1);
    for (float v : {0.0f, 1.0f, 2.0f}) EXPECT_EQ(block(flat(v)), 0.0f);
    EXPECT_EQ(onset_state()->previous_frame, nullptr);
    world().pool().clear_failures();
}

TEST_F(ModulusSum, SumOfMagnitudesHeldUntilTheNextFrame) {
    start("WT_ModulusSum");
    EXPECT_EQ(graph->output(unit)[0], 0.0f);
    EXPECT_EQ(block({}), 0.0f) << "before the first frame";
    EXPECT_EQ(block({1, -2, 0, 3}), 6.0f) << "index 0 is part of the sum";
    EXPECT_EQ(block({}), 6.0f);
    EXPECT_EQ(block({}), 6.0f);
    EXPECT_EQ(block({-0.25f}), 0.25f);
    EXPECT_EQ(block({1e30f, -1e30f, inf}), inf);
    world().buffers().set_raw(0, nullptr, 8);
    graph->signal_data(chain)[0] = 0;
    graph->step();
    EXPECT_EQ(graph->output(unit)[0], 0.0f) << "a buffer without storage sums to 0";
}

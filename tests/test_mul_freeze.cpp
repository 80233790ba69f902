// WT_Mul (two chains into one) and WT_Freeze (the coarse levels held).
#include "support/harness.h"

#include "processors/freeze.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The samples are copied into a new vector, so a result taken after one block keeps its values
// when the same buffer is loaded again.
std::vector<float> contents(BufferStore &store, size_t index) {
    const SoundBuffer &b = store.record(index);
    return {b.sample_data, b.sample_data + b.sample_count};
}

// Allocation comes first because it gives the record a `sample_data` with room for all the values.
// Loading also sets the frame size, which the units under test read as the number of coefficients.
void load(BufferStore &store, size_t index, const std::vector<float> &values) {
    store.allocate(index, static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), store.record(index).sample_data);
}

// 1, 2, 3, ... times `sign`: every index distinguishable.
std::vector<float> ramp(int count, float sign) {
    // `ramp(4, 2)` is {2, 4, 6, 8}. No value is zero, and ramps of different `sign` differ at
    // every index, so one coefficient taken from the wrong frame shows up.
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = sign * static_cast<float>(i + 1);
    return v;
}

using Mul = EngineTest;

} // namespace

TEST_F(Mul, DetailCoefficientsTakeTheMagnitudesOfChainB) {
    struct Case {
        const char *what;
        std::vector<float> a, b, expected;
    };
    // From index 1 on, the expected value is a times the magnitude of b: -5 with -2 gives -10, and
    // -3 with 4 gives -12. Index 0 keeps the value of A whatever B holds there, as 9 does against
    // -7. A product such as -1 times 0 may be a negative zero, which `EXPECT_EQ` takes as equal to
    // 0.
    const Case cases[] = {
        {"envelope with one point", {3, 1, -1, 2, 4, -5, 6, 7}, {0, 0, 0, 0, 0, -2, 0, 0}, {3, 0, 0, 0, 0, -10, 0, 0}},
        {"signs of A kept", {9, -1.5f, 2, -3}, {-7, -2, -0.5f, 4}, {9, -3, 1, -12}},
        {"index 0 is not changed", {5, 1}, {0, 1}, {5, 1}},
        {"non-finite magnitudes", {0, 1, 1, 2}, {0, -inf, qnan, 0.5f}, {0, inf, qnan, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(world().buffers(), 0, c.a);
        load(world().buffers(), 1, c.b);
        Graph &g = make_graph();
        const UnitId unit = g.add_unit("WT_Mul", {Wire::constant(0), Wire::constant(1)}, Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], 0.0f);
        const std::vector<float> out = contents(world().buffers(), 0);
        for (size_t i = 0; i < out.size(); ++i) {
            // NaN compares unequal even to itself, so it needs its own test.
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(out[i])) << "index " << i;
            else
                EXPECT_EQ(out[i], c.expected[i]) << "index " << i;
        }
        const std::vector<float> b = contents(world().buffers(), 1);
        // Comparing bytes lets the frame with a NaN in it match itself, which `==` on the vectors
        // would not.
        EXPECT_EQ(std::memcmp(b.data(), c.b.data(), b.size() * sizeof(float)), 0) << "frame B is only read";
        destroy_graphs();
    }
}

// Here the unit reads and writes the same frame, so each magnitude must be taken before its own
// index is overwritten: -0.5 times 0.5 gives -0.25. Index 0 stays -3 and does not become -9.
TEST_F(Mul, BothChainsOnOneBufferSquareWithSignKept) {
    load(world().buffers(), 3, {-3, 2, -0.5f, 4});
    Graph &g = make_graph();
    g.add_unit("WT_Mul", {Wire::constant(3), Wire::constant(3)}, Rate::control);
    g.step();
    EXPECT_EQ(contents(world().buffers(), 3), (std::vector<float>{-3, 4, -0.25f, 16}));
}

TEST_F(Mul, WorksOnlyWhenBothChainsBringFramesOfOneSize) {
    struct Case {
        float a, b;
        int size_b;
        float output;
        bool changed;
    };
    // A fractional chain value selects the buffer below it, 0.7 buffer 0 and 1.9 buffer 1, yet the
    // output passes 0.7 on as it came. A negative or NaN value on either input gives -1; that
    // includes -0.5, which plain truncation would turn into buffer 0.
    const Case cases[] = {
        {0, 1, 8, 0, true},       {0.7f, 1.9f, 8, 0.7f, true},
        {0, -1, 8, -1, false},    {-1, 1, 8, -1, false},
        {qnan, 1, 8, -1, false},  {0, qnan, 8, -1, false},
        {-0.5f, 1, 8, -1, false}, {0, 1, 4, 0, false}, // sizes differ: passed on, unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b) + " of " + std::to_string(c.size_b));
        const std::vector<float> a = ramp(8, 1);
        load(world().buffers(), 0, a);
        // A constant 3 changes every coefficient of the ramp after index 0 (2 becomes 6), so a
        // frame equal to `a` means that nothing was multiplied.
        load(world().buffers(), 1, std::vector<float>(static_cast<size_t>(c.size_b), 3.0f));
        Graph &g = make_graph();
        const UnitId unit = g.add_unit("WT_Mul", {Wire::constant(c.a), Wire::constant(c.b)}, Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], c.output);
        EXPECT_EQ(contents(world().buffers(), 0) != a, c.changed);
        destroy_graphs();
    }
}

namespace {

// A WT_Freeze on a chain fed from a control signal; each frame() call
// writes a frame into the buffer and runs one block.
class Freeze : public EngineTest {
protected:
    // Must run before `frame()` or `state()`, and again after `destroy_graphs()`, since both go
    // through `graph`. The fraction stays fixed for the life of the unit, while `frame()` sets the
    // chain and freeze inputs for each block.
    void start(float fraction) {
        graph = &make_graph();
        chain = graph->add_signal(Rate::control);
        graph->signal_data(chain)[0] = 0;
        unit = graph->add_unit("WT_Freeze", {Wire::signal(chain), Wire::constant(0), Wire::constant(fraction)},
                               Rate::control);
    }
    // Runs a block whose chain value is `chain_value` (buffer `chain_value`
    // holds `values` when it is not negative). Returns the frame after.
    std::vector<float> frame(const std::vector<float> &values, float freeze, float chain_value = 0) {
        // With a negative chain value the frame still goes into buffer 0, so the caller can see
        // that the unit left it alone.
        const size_t buffer = chain_value < 0 ? 0 : static_cast<size_t>(chain_value);
        load(world().buffers(), buffer, values);
        graph->set_constant(unit, 1, freeze);
        graph->signal_data(chain)[0] = chain_value;
        graph->step();
        EXPECT_EQ(graph->output(unit)[0], chain_value < 0 ? -1.0f : chain_value);
        return contents(world().buffers(), buffer);
    }
    WT_Freeze *state() { return reinterpret_cast<WT_Freeze *>(graph->unit(unit)); }

    // `live` with indices 1 .. held_end-1 taken from `stored`.
    static std::vector<float> restored(const std::vector<float> &live, const std::vector<float> &stored,
                                       int held_end) {
        // Index 0 comes from `live` in every case. With live {-1, -2, -3}, stored {1, 2, 3} and
        // `held_end` 2 the result is {-1, 2, -3}. `held_end` must be at least 1 and no larger than
        // either frame.
        std::vector<float> v = live;
        std::copy(stored.begin() + 1, stored.begin() + held_end, v.begin() + 1);
        return v;
    }

    Graph *graph = nullptr;
    SignalId chain{};
    UnitId unit{};
};

} // namespace

TEST_F(Freeze, HeldLevelsOfAFrameOf1024) {
    struct Case {
        float fraction;
        int held_end; // indices 1 .. held_end-1 restored while frozen
    };
    // 1024 coefficients make ten levels, and holding n of them ends at index 2^n. A fraction of
    // 0.25 gives 2.5, cut to 2 levels, so the end is 4; 0.99 gives 9 levels and 512. At least one
    // level is held, even for zero, negative or NaN fractions, and at most all ten.
    const Case cases[] = {
        {0.0f, 2},    {-0.5f, 2},   {0.1f, 2},   {0.25f, 4}, {0.5f, 32}, {0.99f, 512},
        {1.0f, 1024}, {2.0f, 1024}, {qnan, 2},   {inf, 1024}, {-inf, 2},
    };
    const std::vector<float> recorded = ramp(1024, 1), live = ramp(1024, -1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        start(c.fraction);
        EXPECT_EQ(frame(recorded, 0), recorded) << "recording leaves the frame alone";
        EXPECT_EQ(frame(live, 1), restored(live, recorded, c.held_end));
        destroy_graphs();
    }
}

// Three full levels cover indices 1 to 7. A fourth would need indices 8 to 15, which a frame of 12
// lacks, so 8 to 11 stay live even at fraction 1.
TEST_F(Freeze, TwelveCoefficientsHoldAtMostTheirThreeLevels) {
    start(1.0f);
    const std::vector<float> recorded = ramp(12, 1), live = ramp(12, -1);
    frame(recorded, 0);
    EXPECT_EQ(frame(live, 1), restored(live, recorded, 8));
}

TEST_F(Freeze, SmallestFrames) {
    struct Case {
        std::vector<float> recorded, live, expected;
    };
    const Case cases[] = {
        {{1}, {-1}, {-1}},          // no levels: nothing to hold
        {{1, 2}, {-1, -2}, {-1, 2}}, // one level: index 1
        {{1, 2, 3}, {-1, -2, -3}, {-1, 2, -3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recorded.size());
        start(1.0f);
        frame(c.recorded, 0);
        EXPECT_EQ(frame(c.live, 1), c.expected);
        destroy_graphs();
    }
}

TEST_F(Freeze, FreezeInputDecidesBetweenRecordingAndHolding) {
    struct Case {
        float freeze;
        bool freezes;
    };
    // Only a value above zero freezes, which NaN is not. With 0.0001 the second frame gets 2, 3, 4
    // from `a` at indices 1 to 3; with -1 it stays whole and replaces `a` in the store.
    const Case cases[] = {{0.0f, false}, {-0.0f, false}, {0.0001f, true}, {-1.0f, false},
                          {qnan, false}, {inf, true},    {-inf, false}};
    const std::vector<float> a = ramp(16, 1), b = ramp(16, -1), c = ramp(16, 2);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.freeze);
        start(0.5f); // 4 levels: 2 held, indices 1 .. 3
        frame(a, 0);
        EXPECT_EQ(frame(b, k.freeze), k.freezes ? restored(b, a, 4) : b);
        // Whatever the second frame did, the store is what a third, frozen frame gets.
        EXPECT_EQ(frame(c, 1), restored(c, k.freezes ? a : b, 4));
        destroy_graphs();
    }
}

TEST_F(Freeze, StateSequences) {
    const std::vector<float> a = ramp(16, 1), b = ramp(16, -1), c = ramp(16, 2), d = ramp(16, -2);
    {
        SCOPED_TRACE("frozen at the first frame: recorded all the same");
        start(1.0f);
        EXPECT_EQ(frame(a, 1), a);
        EXPECT_EQ(frame(b, 1), restored(b, a, 16));
        destroy_graphs();
    }
    {
        SCOPED_TRACE("leaving the frozen state records again");
        start(1.0f);
        frame(a, 0);
        frame(b, 1);
        EXPECT_EQ(frame(c, 0), c);
        EXPECT_EQ(frame(d, 1), restored(d, c, 16));
        destroy_graphs();
    }
    {
        SCOPED_TRACE("a block without a frame records and restores nothing");
        start(1.0f);
        frame(a, 0);
        // Had either of these blocks touched the store, the last check would find values of `b`
        // instead of `a`.
        EXPECT_EQ(frame(b, 0, -1), b);
        EXPECT_EQ(frame(b, 1, -1), b);
        EXPECT_EQ(frame(c, 1), restored(c, a, 16));
        destroy_graphs();
    }
}

TEST_F(Freeze, FrameOfAnotherSizePassesAndLeavesTheStore) {
    start(1.0f);
    const std::vector<float> a = ramp(1024, 1), small = ramp(512, -1), c = ramp(1024, 2);
    frame(a, 0);
    // The smaller frame lives in buffer 1 and reaches the same unit through the chain value. The
    // first frame fixed the size of the store, so this one is neither recorded nor restored,
    // frozen or not.
    EXPECT_EQ(frame(small, 0, 1), small);
    EXPECT_EQ(frame(small, 1, 1), small);
    EXPECT_EQ(state()->stored_count, 1024);
    EXPECT_EQ(frame(c, 1), restored(c, a, 1024));
}

TEST_F(Freeze, PoolFailureOnTheFirstFrameWaitsForTheNext) {
    const std::vector<float> a = ramp(16, 1), b = ramp(16, -1), c = ramp(16, 2);
    start(1.0f);
    // Set after `start()`, so that the failure meets the allocation made for the first frame and
    // not one made while the graph is built.
    world().pool().fail_nth(1);
    EXPECT_EQ(frame(a, 0), a);
    EXPECT_EQ(state()->stored_frame, nullptr);
    EXPECT_EQ(frame(b, 1), b) << "the next frame is the first one recorded";
    EXPECT_NE(state()->stored_frame, nullptr);
    EXPECT_EQ(frame(c, 1), restored(c, b, 16));
    destroy_graphs();

    start(1.0f);
    world().pool().fail_from(1);
    // While no store can be allocated, even frozen frames pass through unchanged.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(a, 1), a);
    EXPECT_EQ(state()->stored_frame, nullptr);
    world().pool().clear_failures();
}

// The chain protocol every WT_ unit shares: which buffer a chain value
// names, what is passed on, and what a unit does without a frame or without
// a buffer to work on.
#include "support/harness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr int frame_length = 8;

// A unit kind with inputs that change any frame it works on; `chain` goes
// to input 0 (and to input 1 of WT_Mul).
struct UnitUnderTest {
    const char *kind;
    std::vector<float> settings; // inputs 1 ..
    bool ends_chain;             // a detector: outputs a value, not the chain
};

const UnitUnderTest all_units[] = {
    {"WT_MagAbove", {10.0f, 0.0f}, false},
    {"WT_MagBelow", {-1.0f, 0.0f}, false},
    {"WT_MagClip", {-1.0f, 0.0f}, false},
    {"WT_SoftThreshold", {-1.0f, 0.0f}, false},
    {"WT_FilterScale", {1.0f}, false},
    {"WT_Mul", {}, false},
    {"WT_TimeWipe", {1.0f}, false},
    {"WT_Freeze", {0.0f, 1.0f}, false},
    {"WT_Transient", {10.0f, 10.0f, 0.0f}, false},
    {"WT_Onset", {0.0f, 0.0f, 1.0f}, true},
    {"WT_ModulusSum", {}, true},
};

std::vector<Wire> wires(const UnitUnderTest &unit, Wire chain) {
    std::vector<Wire> inputs = {chain};
    if (std::string(unit.kind) == "WT_Mul") inputs.push_back(chain);
    for (float s : unit.settings) inputs.push_back(Wire::constant(s));
    return inputs;
}

bool same_bits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

class Chain : public EngineTest {
protected:
    // Gives every record of `store` a frame of twos (which WT_Mul changes too).
    static void fill(BufferStore &store) {
        for (size_t i = 0; i < store.size(); ++i) {
            store.allocate(i, frame_length);
            std::fill_n(store.record(i).sample_data, frame_length, 2.0f);
        }
    }
    // Which record of `store` no longer holds only twos, as "g2" / "l1"
    // (prefix given), or "" when none did; "many" when more than one.
    static std::string touched(BufferStore &store, const char *prefix) {
        std::string found;
        for (size_t i = 0; i < store.size(); ++i) {
            const SoundBuffer &b = store.record(i);
            if (!b.sample_data) continue;
            if (std::count(b.sample_data, b.sample_data + b.sample_count, 2.0f) == b.sample_count) continue;
            found = found.empty() ? prefix + std::to_string(i) : "many";
        }
        return found;
    }
};

} // namespace

TEST_F(Chain, ChainValueNamesTheBufferAndIsPassedOnUnchanged) {
    // 16 global buffers; locals follow them from number 16.
    struct Case {
        float chain;
        int local_count;
        const char *buffer; // the one worked on, "" for none
        float passed_on;
    };
    const Case cases[] = {
        {0.0f, 0, "g0", 0.0f},
        {-0.0f, 0, "g0", -0.0f}, // negative zero is not below zero
        {-0.5f, 0, "", -1.0f},
        {-1.0f, 0, "", -1.0f},
        {-inf, 0, "", -1.0f},
        {qnan, 0, "", -1.0f},
        {2.9f, 0, "g2", 2.9f}, // truncated, not rounded
        {15.99f, 0, "g15", 15.99f},
        {16.0f, 0, "l0", 16.0f}, // a local index equal to the count is accepted
        {17.0f, 1, "l1", 17.0f},
        {17.0f, 0, "g0", 17.0f}, // past the locals: the first global buffer
        {18.0f, 2, "l2", 18.0f},
        {19.0f, 2, "g0", 19.0f},
        {inf, 2, "g0", inf},
        {2147483648.0f, 2, "g0", 2147483648.0f},
        {1e30f, 2, "g0", 1e30f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("chain " + std::to_string(c.chain) + ", local count " + std::to_string(c.local_count));
        fill(world().buffers());
        Graph &g = make_graph({c.local_count, 0});
        fill(g.local_buffers());
        const UnitId unit = g.add_unit(
            "WT_MagBelow", {Wire::constant(c.chain), Wire::constant(-1.0f), Wire::constant(0.0f)}, Rate::control);
        g.step();
        EXPECT_TRUE(same_bits(g.output(unit)[0], c.passed_on)) << g.output(unit)[0];
        const std::string global = touched(world().buffers(), "g");
        const std::string local = touched(g.local_buffers(), "l");
        EXPECT_EQ(global + local, c.buffer);
        destroy_graphs();
    }
}

TEST_F(Chain, BufferIsLookedUpAnewInEveryBlock) {
    fill(world().buffers());
    Graph &g = make_graph();
    const SignalId chain = g.add_signal(Rate::control);
    g.signal_data(chain)[0] = 3.0f;
    g.add_unit("WT_MagBelow", {Wire::signal(chain), Wire::constant(-1.0f), Wire::constant(0.0f)}, Rate::control);
    const float sequence[] = {3.0f, -1.0f, 5.0f, 1.0f};
    for (float value : sequence) {
        SCOPED_TRACE(value);
        fill(world().buffers());
        g.signal_data(chain)[0] = value;
        g.step();
        EXPECT_EQ(touched(world().buffers(), "g"), value < 0 ? "" : "g" + std::to_string(static_cast<int>(value)));
    }
}

TEST_F(Chain, ConstructionHandsTheChainValueOnAndDetectorsStartAtZero) {
    fill(world().buffers());
    for (const UnitUnderTest &u : all_units) {
        SCOPED_TRACE(u.kind);
        Graph &g = make_graph();
        const UnitId unit = g.add_unit(u.kind, wires(u, Wire::constant(3.0f)), Rate::control);
        EXPECT_EQ(g.output(unit)[0], u.ends_chain ? 0.0f : 3.0f);
        EXPECT_EQ(touched(world().buffers(), "g"), "") << "no constructor reads or writes a buffer";
        destroy_graphs();
    }
    EXPECT_EQ(world().pool().alloc_calls(), 0u) << "no constructor allocates";
}

TEST_F(Chain, WithoutAFrameNothingIsTouchedOrAllocated) {
    fill(world().buffers());
    for (const UnitUnderTest &u : all_units) {
        SCOPED_TRACE(u.kind);
        Graph &g = make_graph();
        const SignalId chain = g.add_signal(Rate::control);
        g.signal_data(chain)[0] = 0.0f;
        const UnitId unit = g.add_unit(u.kind, wires(u, Wire::signal(chain)), Rate::control);
        for (float value : {-1.0f, -0.5f, qnan, -inf}) {
            g.signal_data(chain)[0] = value;
            g.step();
            EXPECT_EQ(g.output(unit)[0], u.ends_chain ? 0.0f : -1.0f) << "chain " << value;
        }
        EXPECT_EQ(touched(world().buffers(), "g"), "");
        destroy_graphs();
    }
    EXPECT_EQ(world().pool().alloc_calls(), 0u);
}

TEST_F(Chain, BufferWithACountButNoStorageIsAFrameOfNoCoefficients) {
    for (const UnitUnderTest &u : all_units) {
        SCOPED_TRACE(u.kind);
        world().buffers().set_raw(0, nullptr, 1024);
        Graph &g = make_graph();
        const UnitId unit = g.add_unit(u.kind, wires(u, Wire::constant(0.0f)), Rate::control);
        g.step();
        g.step();
        EXPECT_EQ(g.output(unit)[0], 0.0f);
        destroy_graphs();
    }
    EXPECT_EQ(world().pool().alloc_calls(), 0u) << "an empty frame sets up no lazy unit";
}

TEST_F(Chain, WorldWithoutGlobalBuffers) {
    // The fall-back to the first global buffer has nothing to fall back to:
    // the unit passes the chain on and touches nothing.
    options.num_buffers = 0;
    for (const UnitUnderTest &u : all_units) {
        SCOPED_TRACE(u.kind);
        Graph &g = make_graph({1, 0});
        fill(g.local_buffers());
        const SignalId chain = g.add_signal(Rate::control);
        g.signal_data(chain)[0] = 5.0f;
        const UnitId unit = g.add_unit(u.kind, wires(u, Wire::signal(chain)), Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], u.ends_chain ? 0.0f : 5.0f);
        EXPECT_EQ(touched(g.local_buffers(), "l"), "");
        if (!u.ends_chain) {
            // Numbers from 0 are local ones now.
            g.signal_data(chain)[0] = 1.0f;
            g.step();
            EXPECT_EQ(touched(g.local_buffers(), "l"), std::string(u.kind) == "WT_Freeze" ? "" : "l1");
        }
        destroy_graphs();
    }
}

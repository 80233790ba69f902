// A pool that cannot serve. Every pool allocation a unit makes is refused in
// turn: the k-th of its construction, and of its first frame for the units
// that take their memory then. The unit must run and be destroyed without a
// fault, leave the pool at zero, and do what it chose for that case:
//
//   DWT, IDWT   the set-up is refused with a message; DWT then outputs -1
//               and never writes its buffer, IDWT is silent
//   WT_Freeze,  the frame passes untouched and the unit stays unset; the
//   WT_Onset,   next frame tries again and, the pool serving, sets it up
//   WT_Transient
//   the rest    take no pool memory at all
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr int frame = 256;

class PoolExhaustion : public EngineTest {
protected:
    void SetUp() override { options.pool_bytes = 8u << 20; }

    std::size_t live() { return world().pool().live_blocks(); }
    RtPool &pool() { return world().pool(); }
};

// Runs `blocks` blocks of the test signal through `audio`.
void play(Graph &g, SignalId audio, std::size_t blocks, const std::function<void(std::size_t)> &after) {
    const std::vector<float> signal = test_signal(blocks * 64);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(b * 64), 64, g.signal_data(audio));
        g.step();
        after(b);
    }
}

TEST_F(PoolExhaustion, EachConstructionAllocationOfDwtAndIdwt) {
    struct Case {
        const char *unit;
        float window;
    };
    const Case cases[] = {{"DWT", -1}, {"DWT", 1}, {"IDWT", -1}, {"IDWT", 0}};
    for (const Case &c : cases) {
        const bool analysis = std::string(c.unit) == "DWT";
        const DwtSettings s{.buffer = 0, .hop = 0.5f, .window = c.window, .frame = frame, .wavelet = 4};
        struct Built {
            Graph *g;
            SignalId audio;
            UnitId dwt, idwt;
        };
        // Builds DWT -> IDWT with the k-th allocation of the unit under test
        // refused (none for k = 0), and tells how many it made.
        auto build = [&](std::size_t k, std::size_t *made) {
            world().buffers().allocate(0, frame);
            Graph &g = make_graph();
            const SignalId audio = g.add_signal(Rate::audio);
            const std::size_t before_dwt = pool().alloc_calls();
            if (analysis && k) pool().fail_nth(k);
            const UnitId dwt = g.add_unit("DWT", dwt_inputs(s, Wire::signal(audio)), Rate::audio);
            pool().clear_failures();
            const std::size_t before_idwt = pool().alloc_calls();
            if (!analysis && k) pool().fail_nth(k);
            const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::unit(dwt), s), Rate::audio);
            pool().clear_failures();
            *made = analysis ? before_idwt - before_dwt : pool().alloc_calls() - before_idwt;
            return Built{&g, audio, dwt, idwt};
        };
        std::size_t points = 0;
        build(0, &points);
        destroy_graphs();
        ASSERT_GE(points, 5u) << c.unit << ": the sweep must have allocation points to refuse";
        for (std::size_t k = 1; k <= points; ++k) {
            SCOPED_TRACE(std::string(c.unit) + " window " + std::to_string(c.window) + ": allocation " +
                         std::to_string(k) + " of " + std::to_string(points) + " refused");
            MessageCapture messages;
            std::size_t made = 0;
            const Built b = build(k, &made);
            Graph *g = b.g;
            const UnitId dwt = b.dwt, idwt = b.idwt;
            EXPECT_NE(messages.text().find("_Ctor error: not enough real-time memory for buffer 0.\n"),
                      std::string::npos)
                << messages.text();
            const std::vector<float> before(world().buffers().record(0).sample_data,
                                            world().buffers().record(0).sample_data + frame);
            play(*g, b.audio, 24, [&](std::size_t block) {
                if (analysis) {
                    EXPECT_EQ(g->output(dwt)[0], -1.0f) << "block " << block;
                } else {
                    for (int i = 0; i < 64; ++i) ASSERT_EQ(g->output(idwt)[i], 0.0f) << "block " << block;
                }
            });
            if (analysis) {
                EXPECT_EQ(std::memcmp(before.data(), world().buffers().record(0).sample_data, frame * sizeof(float)), 0)
                    << "a refused DWT writes no frame";
            }
            destroy_graphs();
            EXPECT_EQ(live(), 0u);
        }
    }
}

// The lazy units, fed frames by the test on buffer 0.
class LazyUnit : public PoolExhaustion {
protected:
    struct Rig {
        Graph *graph;
        SignalId chain;
        UnitId unit;
    };
    Rig build(const char *unit, const std::vector<float> &settings) {
        world().buffers().allocate(0, frame);
        Graph &g = make_graph();
        const SignalId chain = g.add_signal(Rate::control);
        g.signal_data(chain)[0] = 0.0f;
        std::vector<Wire> wires{Wire::signal(chain)};
        for (float v : settings) wires.push_back(Wire::constant(v));
        return {&g, chain, g.add_unit(unit, wires, Rate::control)};
    }
    // Writes a fresh frame (different for each `n`) and runs one block.
    std::vector<float> frame_block(Rig &r, int n) {
        float *data = world().buffers().record(0).sample_data;
        for (int i = 0; i < frame; ++i) data[i] = std::sin(0.37f * static_cast<float>(i * (n + 1))) * 0.9f;
        std::vector<float> written(data, data + frame);
        r.graph->step();
        return written;
    }
    bool untouched(const std::vector<float> &written) {
        return std::memcmp(written.data(), world().buffers().record(0).sample_data, frame * sizeof(float)) == 0;
    }
};

struct LazyCase {
    const char *unit;
    std::vector<float> settings;
    // Whether the frames after the failed one show that the unit set
    // itself up: called with the unit's output and the frame written and
    // found, for the two frames that follow.
    bool (*working)(float out, const std::vector<float> &written, const float *found);
};

const LazyCase lazy_cases[] = {
    // Frozen from the start: the frame that sets it up is recorded, and
    // the next one gets its coarse levels back.
    {"WT_Freeze", {1.0f, 0.5f},
     [](float, const std::vector<float> &w, const float *f) { return f[1] != w[1]; }},
    // Raw output: the frame that sets it up outputs 0, the next its change.
    {"WT_Onset", {0.0f, 0.0f, 1.0f}, [](float out, const std::vector<float> &, const float *) { return out > 0.0f; }},
    // Every path marked and the mask written: 1 from index 2 on.
    {"WT_Transient", {0.0f, 0.0f, 1.0f},
     [](float, const std::vector<float> &, const float *f) { return f[2] == 1.0f && f[frame - 1] == 1.0f; }},
};

TEST_F(LazyUnit, EachFirstFrameAllocationRefusedThenRetried) {
    for (const LazyCase &c : lazy_cases) {
        std::size_t points = 0;
        {
            Rig r = build(c.unit, c.settings);
            const std::size_t calls = pool().alloc_calls();
            frame_block(r, 0);
            points = pool().alloc_calls() - calls;
            destroy_graphs();
        }
        ASSERT_GE(points, 1u) << c.unit;
        for (std::size_t k = 1; k <= points; ++k) {
            SCOPED_TRACE(std::string(c.unit) + ": allocation " + std::to_string(k) + " of " + std::to_string(points) +
                         " of the first frame refused");
            Rig r = build(c.unit, c.settings);
            pool().fail_nth(k);
            const std::vector<float> first = frame_block(r, 0);
            pool().clear_failures();
            EXPECT_TRUE(untouched(first)) << "the frame passes untouched";
            EXPECT_EQ(live(), 0u) << "a failed set-up keeps nothing";
            // Buffer 0's chain value passed on; for WT_Onset, no onset.
            EXPECT_EQ(r.graph->output(r.unit)[0], 0.0f);
            bool worked = false;
            for (int n = 1; n <= 3; ++n) {
                const std::vector<float> written = frame_block(r, n);
                worked = worked || c.working(r.graph->output(r.unit)[0], written,
                                             world().buffers().record(0).sample_data);
            }
            EXPECT_TRUE(worked) << "the next frame sets the unit up";
            EXPECT_GT(live(), 0u);
            destroy_graphs();
            EXPECT_EQ(live(), 0u);
        }
    }
}

TEST_F(LazyUnit, PoolRefusingEverythingLeavesEveryFrameUntouched) {
    for (const LazyCase &c : lazy_cases) {
        SCOPED_TRACE(c.unit);
        Rig r = build(c.unit, c.settings);
        pool().fail_from(1);
        for (int n = 0; n < 6; ++n) {
            const std::vector<float> written = frame_block(r, n);
            EXPECT_TRUE(untouched(written)) << "frame " << n;
            EXPECT_EQ(r.graph->output(r.unit)[0], 0.0f);
        }
        EXPECT_EQ(live(), 0u);
        pool().clear_failures();
        bool worked = false;
        for (int n = 6; n < 9; ++n) {
            const std::vector<float> written = frame_block(r, n);
            worked = worked || c.working(r.graph->output(r.unit)[0], written, world().buffers().record(0).sample_data);
        }
        EXPECT_TRUE(worked) << "once the pool serves again";
        destroy_graphs();
        EXPECT_EQ(live(), 0u);
    }
}

// Once constructed, DWT, IDWT and the eight other processors need nothing
// more from the pool: with the pool refusing everything, the chain sounds
// exactly as with the pool serving.
TEST_F(PoolExhaustion, RunningUnitsNeedNoPoolMemory) {
    struct Case {
        const char *unit;
        std::vector<float> settings;
    };
    const Case cases[] = {
        {"", {}}, // DWT -> IDWT alone
        {"WT_MagAbove", {0.05f, 1}}, {"WT_MagBelow", {0.5f, 0}}, {"WT_MagClip", {0.2f, 0}},
        {"WT_SoftThreshold", {0.05f, 1}}, {"WT_FilterScale", {0.3f}}, {"WT_TimeWipe", {0.4f}},
        {"WT_Mul", {}}, {"WT_ModulusSum", {}},
    };
    const DwtSettings s{.buffer = 0, .hop = 0.25f, .window = 1, .frame = frame, .wavelet = 10};
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.unit ? c.unit : "DWT and IDWT");
        auto render = [&](bool refusing) {
            world().buffers().allocate(0, frame);
            Graph &g = make_graph();
            const SignalId audio = g.add_signal(Rate::audio);
            UnitId last = g.add_unit("DWT", dwt_inputs(s, Wire::signal(audio)), Rate::audio);
            if (*c.unit) {
                std::vector<Wire> wires{Wire::unit(last)};
                if (std::string(c.unit) == "WT_Mul") wires.push_back(Wire::unit(last));
                for (float v : c.settings) wires.push_back(Wire::constant(v));
                const UnitId p = g.add_unit(c.unit, wires, Rate::control);
                if (std::string(c.unit) != "WT_ModulusSum") last = p;
            }
            const UnitId idwt = g.add_unit("IDWT", idwt_inputs(Wire::unit(last), s), Rate::audio);
            const std::size_t calls = pool().alloc_calls();
            if (refusing) pool().fail_from(1);
            std::vector<float> out = run_blocks(g, audio, idwt, test_signal(48 * 64), 48);
            pool().clear_failures();
            EXPECT_EQ(pool().alloc_calls(), calls) << "no pool call while running";
            destroy_graphs();
            return out;
        };
        EXPECT_EQ(render(true), render(false));
    }
}

} // namespace

// Hostile values on every input of every unit, and host buffers changed
// under the units between blocks. Nothing may crash or touch memory it does
// not own (the sanitizer builds check that), the pool must come back to
// zero, chain values must follow the protocol, and audio and control
// outputs must stay finite whenever every input is finite (and no larger
// than 1e30).
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include "unit_plans.h"
#include "values.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;
using norvane::validate::Role;
using norvane::validate::UnitPlan;

namespace {

constexpr int frame = 256;
constexpr std::size_t blocks = 40;

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string show(float v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

// The usual value of each parameter: the middle of its range.
float usual(const norvane::validate::ParamPlan &p) { return 0.5f * (p.low + p.high); }

class HostileInputs : public EngineTest {
protected:
    void SetUp() override {
        options.num_buffers = 4;
        options.pool_bytes = 8u << 20;
    }
    // The refusals these values provoke print messages; they are expected.
    MessageCapture quiet;

    // Checks after a block: the chain value a processor passes on, and the
    // finiteness of what the graph outputs.
    void check_chain(Graph &g, UnitId unit, float in) {
        const float out = g.output(unit)[0];
        if (in >= 0.0f) {
            EXPECT_TRUE(same_bits(out, in)) << "passes " << show(out) << " for " << show(in);
        } else {
            EXPECT_EQ(out, -1.0f) << "for " << show(in);
        }
    }
    void check_finite(Graph &g, UnitId unit) {
        const float *out = g.output(unit);
        for (int i = 0; i < g.output_length(unit); ++i)
            if (!std::isfinite(out[i])) {
                ADD_FAILURE() << g.kind_of(unit).name << " output " << out[i] << " at sample " << i;
                return;
            }
    }
    void expect_pool_empty() {
        destroy_graphs();
        EXPECT_EQ(world().pool().live_blocks(), 0u);
    }

    // DWT -> unit -> IDWT (the detectors end the chain), with input `index`
    // of the unit held at `value`. For DWT's audio input the value is
    // played as a stretch of the signal instead.
    void pipeline(const UnitPlan &plan, int index, float value) {
        world().buffers().allocate(0, frame);
        world().buffers().allocate(1, frame);
        Graph &g = make_graph();
        const SignalId audio = g.add_signal(Rate::audio);
        const DwtSettings s{.buffer = 0, .hop = 0.25f, .window = 1, .frame = frame, .wavelet = 6};
        std::vector<Wire> dwt = dwt_inputs(s, Wire::signal(audio));
        if (plan.role == Role::analysis && index != 1) dwt[static_cast<std::size_t>(index)] = Wire::constant(value);
        const UnitId a = g.add_unit("DWT", dwt, Rate::audio);
        UnitId chain = a, unit = a;
        if (plan.role == Role::chain || plan.role == Role::join || plan.role == Role::detector) {
            std::vector<Wire> wires{Wire::unit(a)};
            if (plan.role == Role::join) {
                DwtSettings b = s;
                b.buffer = 1;
                wires.push_back(Wire::unit(g.add_unit("DWT", dwt_inputs(b, Wire::signal(audio)), Rate::audio)));
            }
            for (const auto &p : plan.params) wires.push_back(Wire::constant(usual(p)));
            const auto first = static_cast<std::size_t>(norvane::validate::chain_inputs(plan));
            wires[first + static_cast<std::size_t>(index)] = Wire::constant(value);
            unit = chain = g.add_unit(plan.name, wires, Rate::control);
        }
        std::optional<UnitId> idwt;
        if (plan.role != Role::detector) {
            std::vector<Wire> wires = idwt_inputs(Wire::unit(chain), s);
            if (plan.role == Role::resynthesis) wires[static_cast<std::size_t>(index)] = Wire::constant(value);
            idwt = g.add_unit("IDWT", wires, Rate::audio);
        }

        const bool finite_due = norvane::validate::finite_and_bounded(value);
        const std::vector<float> signal = test_signal(blocks * 64);
        for (std::size_t block = 0; block < blocks; ++block) {
            float *in = g.signal_data(audio);
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(block * 64), 64, in);
            if (plan.role == Role::analysis && index == 1 && block >= 8 && block < 24) std::fill_n(in, 64, value);
            g.step();
            // -1, or the number of the buffer it wrote (a buffer input of
            // 2.9 names buffer 2).
            const float out_a = g.output(a)[0];
            EXPECT_TRUE(out_a == -1.0f || (out_a >= 0.0f && !std::signbit(out_a) && out_a == std::floor(out_a)))
                << "DWT output " << out_a;
            if (plan.role == Role::chain) check_chain(g, unit, out_a);
            if (finite_due && plan.role == Role::detector) check_finite(g, unit);
            if (finite_due && idwt) check_finite(g, *idwt);
        }
        expect_pool_empty();
    }

    // The chain played by the test: chain input `index` holds `value` in
    // every block, each buffer holds a fresh frame, and a second chain
    // (WT_Mul's) names buffer 0.
    void host_fed(const UnitPlan &plan, int index, float value) {
        const int sizes[] = {frame, frame, 64, 12};
        for (int n = 0; n < 4; ++n) world().buffers().allocate(static_cast<std::size_t>(n), sizes[n]);
        Graph &g = make_graph(GraphOptions{.local_buffer_count = 2, .local_buffer_limit = 3});
        for (std::size_t l = 0; l < g.local_buffers().size(); ++l) g.local_buffers().allocate(l, l == 1 ? 0 : frame);
        const SignalId chain = g.add_signal(Rate::control);
        const SignalId other = g.add_signal(Rate::control);
        g.signal_data(chain)[0] = value;
        g.signal_data(other)[0] = 0.0f;
        std::vector<Wire> wires{Wire::signal(chain)};
        if (plan.role == Role::join) {
            wires.push_back(Wire::signal(other));
            if (index == 1) std::swap(wires[0], wires[1]);
        }
        UnitId unit{};
        if (plan.role == Role::resynthesis) {
            unit = g.add_unit("IDWT", {wires[0], Wire::constant(1), Wire::constant(frame), Wire::constant(3)},
                              Rate::audio);
        } else {
            for (const auto &p : plan.params) wires.push_back(Wire::constant(usual(p)));
            unit = g.add_unit(plan.name, wires, Rate::control);
        }

        std::mt19937 random(7);
        std::uniform_real_distribution<float> coefficient(-1.0f, 1.0f);
        auto each_buffer = [&](auto &&f) {
            for (std::size_t n = 0; n < 4; ++n) f(world().buffers().record(n));
            for (std::size_t l = 0; l < g.local_buffers().size(); ++l) f(g.local_buffers().record(l));
        };
        for (int block = 0; block < 12; ++block) {
            each_buffer([&](SoundBuffer &b) {
                for (int i = 0; i < b.sample_count; ++i) b.sample_data[i] = coefficient(random);
            });
            g.step();
            if (plan.role == Role::chain) check_chain(g, unit, value);
            if (plan.role == Role::join) check_chain(g, unit, value >= 0.0f ? (index == 0 ? value : 0.0f) : -1.0f);
            if (plan.role == Role::detector || plan.role == Role::resynthesis) check_finite(g, unit);
            each_buffer([&](SoundBuffer &b) {
                for (int i = 0; i < b.sample_count; ++i)
                    if (!std::isfinite(b.sample_data[i])) {
                        ADD_FAILURE() << "coefficient " << i << " became " << b.sample_data[i];
                        return;
                    }
            });
        }
        expect_pool_empty();
    }
};

// Buffer numbers past every range for the world of these tests: 4 global
// buffers, then local ones up to the count 2 (lookups in a block) or the
// limit 3 (lookups at construction).
const std::vector<float> chain_values = [] {
    std::vector<float> values = norvane::validate::hostile_values();
    for (float v : {4.0f, 5.0f, 6.0f, 6.5f, 7.0f, 8.0f, 1e6f, -1.0f, -2.0f, -1e-40f}) values.push_back(v);
    return values;
}();

TEST_F(HostileInputs, OnEveryParameterOfEveryUnit) {
    for (const UnitPlan &plan : norvane::validate::unit_plans()) {
        // DWT's own inputs all count here: 0 and 2 .. 6 as set-up values,
        // 1 as the audio signal; IDWT's set-up inputs are 1 .. 3.
        std::vector<int> inputs;
        if (plan.role == Role::analysis) {
            inputs = {0, 1, 2, 3, 4, 5, 6};
        } else if (plan.role == Role::resynthesis) {
            inputs = {1, 2, 3};
        } else {
            for (std::size_t i = 0; i < plan.params.size(); ++i) inputs.push_back(static_cast<int>(i));
        }
        for (int index : inputs)
            for (float value : norvane::validate::hostile_values()) {
                SCOPED_TRACE(plan.name + " input " + std::to_string(index) + " = " + show(value));
                pipeline(plan, index, value);
            }
    }
}

TEST_F(HostileInputs, OnEveryChainInputOfEveryUnit) {
    for (const UnitPlan &plan : norvane::validate::unit_plans()) {
        if (plan.role == Role::analysis) continue;
        for (int index = 0; index < norvane::validate::chain_inputs(plan); ++index)
            for (float value : chain_values) {
                SCOPED_TRACE(plan.name + " chain " + std::to_string(index) + " = " + show(value));
                host_fed(plan, index, value);
            }
    }
}

// The host removes, replaces or resizes the buffer of a running chain, and
// later gives it back its storage. DWT drops every frame while its buffer is
// unusable, and every unit goes on without a fault.
TEST_F(HostileInputs, BuffersChangedBetweenBlocks) {
    struct Change {
        const char *what;
        void (*apply)(BufferStore &);
        bool usable; // DWT can still write frames into it
    };
    const Change changes[] = {
        {"removed", [](BufferStore &s) { s.remove(0); }, false},
        {"replaced at a new address", [](BufferStore &s) { s.allocate(0, frame); }, true},
        {"shrunk in place", [](BufferStore &s) { s.resize(0, frame / 2); }, false},
        {"grown to a new address", [](BufferStore &s) { s.resize(0, frame * 2); }, false},
        {"given a count without data", [](BufferStore &s) { s.set_raw(0, nullptr, frame); }, false},
        {"replaced by a smaller one", [](BufferStore &s) { s.allocate(0, 64); }, false},
    };
    for (const UnitPlan &plan : norvane::validate::unit_plans()) {
        for (const Change &change : changes) {
            SCOPED_TRACE(plan.name + ": buffer " + change.what);
            world().buffers().allocate(0, frame);
            world().buffers().allocate(1, frame);
            Graph &g = make_graph();
            const SignalId audio = g.add_signal(Rate::audio);
            const DwtSettings s{.buffer = 0, .hop = 0.25f, .window = 0, .frame = frame, .wavelet = 20};
            const UnitId a = g.add_unit("DWT", dwt_inputs(s, Wire::signal(audio)), Rate::audio);
            UnitId chain = a;
            if (plan.role != Role::analysis && plan.role != Role::resynthesis) {
                std::vector<Wire> wires{Wire::unit(a)};
                if (plan.role == Role::join) {
                    DwtSettings b = s;
                    b.buffer = 1;
                    wires.push_back(Wire::unit(g.add_unit("DWT", dwt_inputs(b, Wire::signal(audio)), Rate::audio)));
                }
                for (const auto &p : plan.params) wires.push_back(Wire::constant(usual(p)));
                chain = g.add_unit(plan.name, wires, Rate::control);
            }
            const UnitId out = plan.role == Role::detector
                                   ? chain
                                   : g.add_unit("IDWT", idwt_inputs(Wire::unit(chain), s), Rate::audio);
            const std::vector<float> signal = test_signal(blocks * 64 * 3);
            for (std::size_t block = 0; block < 3 * blocks; ++block) {
                const bool changed = block >= blocks && block < 2 * blocks;
                if (block == blocks) change.apply(world().buffers());
                if (block == 2 * blocks) world().buffers().allocate(0, frame);
                std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(block * 64), 64, g.signal_data(audio));
                g.step();
                if (changed && !change.usable) {
                    EXPECT_EQ(g.output(a)[0], -1.0f) << "block " << block;
                }
                check_finite(g, out);
            }
            expect_pool_empty();
        }
    }
}

} // namespace

// The live runner without an audio server: periods of any whole number of
// blocks give exactly what the offline render gives, other periods are
// refused with silence, queued changes land on the first block of the next
// period, and nothing on the way allocates or leaks.
#include "tools/live/control_targets.h"
#include "tools/live/live_graph.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_json.h"
#include "tools/render/render.h"
#include "support/alloc_counter.h"
#include "support/harness.h"
#include "support/wavelet_graph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;
using norvane::live::LiveGraph;

namespace {

// Checks LiveGraph mostly against a reference: the same design is built a second time and run
// offline, and the samples must be equal bit for bit, with no tolerance. Designs come from JSON
// text through design_of, live_graph builds the runner, and run_periods plays the part of the
// audio callback, with a hook before each period where tests queue changes or read published
// values. Each test ends by expecting destroy_units() to return 0, so a unit that keeps memory
// fails the test that ran it.
constexpr double rate = 48000.0;

using test::threshold_graph;

// Frames of 512 at a hop of 0.5 start every 256 samples, which is every fourth block of 64. The
// inputs of "t" are constants apart from its chain, so the tests can change them while the graph
// runs.
constexpr const char *magnitude_graph = R"({
  "block_size": 64, "buffers": [{"frames": 512}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 512, 18]},
    {"id": "t", "unit": "WT_MagAbove", "inputs": {"chain": "a", "threshold": 0, "first": 0}},
    {"id": "y", "unit": "IDWT", "inputs": ["t", 0, 512, 18]}],
  "outputs": ["y"]})";

// Every unit that takes memory on its first frame, on the audio thread.
constexpr const char *lazy_graph = R"({
  "block_size": 64, "buffers": [{"frames": 256}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.5, 0, 0, 256, 0]},
    {"id": "f", "unit": "WT_Freeze", "inputs": {"chain": "a", "freeze": 0, "levels": 0.5}},
    {"id": "p", "unit": "WT_Transient", "inputs": {"chain": "f", "path_threshold": 0.1, "end_threshold": 0.01}},
    {"id": "o", "unit": "WT_Onset", "inputs": {"chain": "p", "threshold": 0.01, "gap": 2, "raw": 1}},
    {"id": "y", "unit": "IDWT", "inputs": ["p", 0, 256, 0]}],
  "outputs": ["y", "o"]})";

// Runs check_graph before handing the design out, so no test builds a graph from a design that has
// not been through it.
GraphDesign design_of(const char *json) {
    GraphDesign design = parse_graph_json(json, "live.json");
    check_graph(design, test::module(), -1);
    return design;
}

// Makes a new graph on each call. Units carry state from block to block, so a graph that had
// already run could not be compared with a reference that starts from the beginning.
std::unique_ptr<LiveGraph> live_graph(const GraphDesign &design) {
    return std::make_unique<LiveGraph>(build_graph(design, test::module(), rate));
}

// Deterministic broadband test signals, one per channel; channel 2 is a
// slow ramp fit for a threshold.
Audio test_input(std::size_t frames) {
    // Three channels, although no graph here reads channel 1: a port wired to the wrong channel
    // then gets clearly different data.
    Audio input = silent_audio(rate, 3, frames);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the sequence is
        // the same on every platform and run.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, and dividing by 2^24 gives [0, 1), shifted to
        // [-0.5, 0.5). The first state is 87628868, whose upper bits are 342300, giving about
        // -0.4796.
        input.channels[0][i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        input.channels[1][i] = 0.25f;
        // Rises from 0 to just under 0.1, so a threshold taken from it differs from block to block
        // and a late or early read shows up.
        input.channels[2][i] = 0.1f * static_cast<float>(i) / static_cast<float>(frames);
    }
    return input;
}

// Runs `graph` over `input` in periods of `period` frames, as a process
// callback would, calling `between(p)` before period p. Returns the outputs.
Audio run_periods(LiveGraph &graph, const Audio &input, std::uint32_t period,
                  const std::function<void(std::size_t)> &between = {}) {
    // Starts as silence, so frames after the last whole period stay 0 in the result.
    Audio output = silent_audio(rate, static_cast<int>(graph.output_count()), input.frames());
    std::vector<const float *> ins(graph.input_channels().size());
    std::vector<float *> outs(graph.output_count());
    // Only whole periods are run: 24576 frames at 1024 make 24 calls, and a shorter remainder is
    // dropped. The period must not be 0, or start would never advance.
    for (std::size_t start = 0, p = 0; start + period <= input.frames(); start += period, ++p) {
        // The default hook is empty, and calling an empty std::function throws, hence the test
        // first.
        if (between) between(p);
        // Port i is not channel i: with channels {0, 2}, port 1 points into channel 2 of the
        // input.
        for (std::size_t i = 0; i < ins.size(); ++i)
            ins[i] = input.channels[static_cast<std::size_t>(graph.input_channels()[i])].data() + start;
        for (std::size_t o = 0; o < outs.size(); ++o) outs[o] = output.channels[o].data() + start;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the audio.
        EXPECT_TRUE(graph.process(ins.data(), outs.data(), period));
    }
    return output;
}

// Index of the first sample where the two differ, or -1.
long first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    // Compares exactly. When one vector is a prefix of the other, the shorter length is the
    // answer: 64 equal samples against 128 give 64, not -1.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Units and inputs are resolved to positions in the design, so it must be the design that the
// receiving graph was built from.
live::ControlChange change(const GraphDesign &design, const char *unit, const char *input, double value) {
    const std::size_t u = live::resolve_unit(design, unit);
    return live::make_change(design, u, live::resolve_input(design, u, input), value);
}

TEST(LiveGraph, MapsPortsToTheChannelsTheGraphReads) {
    const struct {
        const char *graph;
        std::vector<int> channels;
        std::size_t outputs;
    } cases[] = {
        {threshold_graph, {0, 2}, 2},
        {magnitude_graph, {0}, 1},
        {lazy_graph, {0}, 2},
    };
    for (const auto &c : cases) {
        auto graph = live_graph(design_of(c.graph));
        EXPECT_EQ(graph->input_channels(), c.channels);
        EXPECT_EQ(graph->output_count(), c.outputs);
        EXPECT_EQ(graph->destroy_units(), 0u);
    }
}

TEST(LiveGraph, EveryWholeNumberOfBlocksPerPeriodMatchesTheOfflineRender) {
    const GraphDesign design = design_of(threshold_graph);
    // 3072 is the least common multiple of 192 and 1024, so every period below divides the input
    // evenly and no tail is left unplayed.
    const Audio input = test_input(8 * 3072);
    BuiltGraph offline = build_graph(design, test::module(), rate);
    const Audio expected = render(offline, input, {});

    // 192 is three blocks, which covers a period that is not a power of two.
    for (const std::uint32_t period : {64u, 128u, 192u, 256u, 1024u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        auto graph = live_graph(design);
        const Audio output = run_periods(*graph, input, period);
        for (std::size_t o = 0; o < expected.channels.size(); ++o)
            EXPECT_EQ(first_difference(output.channels[o], expected.channels[o]), -1) << "output " << o;
        // 24576 frames are 384 blocks, whatever the period.
        EXPECT_EQ(graph->blocks_run(), input.frames() / 64);
        EXPECT_EQ(graph->refused_periods(), 0u);
        EXPECT_EQ(graph->destroy_units(), 0u);
    }
}

TEST(LiveGraph, RefusesPeriodsThatAreNotAWholeNumberOfBlocks) {
    const GraphDesign design = design_of(magnitude_graph);
    auto graph = live_graph(design);
    // Longer than the largest refused period, 1000, so that out[period] is still inside the
    // buffer.
    std::vector<float> in(2048, 0.5f), out(2048);
    const float *ins[] = {in.data()};
    float *outs[] = {out.data()};
    // Runs four blocks first, so the checks below compare against a count that is not 0.
    ASSERT_TRUE(graph->process(ins, outs, 256));
    const std::uint64_t blocks = graph->blocks_run();

    std::uint64_t refused = 0;
    for (const std::uint32_t period : {0u, 32u, 96u, 100u, 65u, 1000u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        // A marker other than 0 shows both that silence was really written and where the writing
        // stopped.
        std::fill(out.begin(), out.end(), 7.0f);
        EXPECT_FALSE(graph->accepts_period(period));
        EXPECT_FALSE(graph->process(ins, outs, period));
        EXPECT_EQ(std::count(out.begin(), out.begin() + period, 0.0f), static_cast<long>(period));
        EXPECT_EQ(out[period], 7.0f) << "wrote past the period";
        EXPECT_EQ(graph->blocks_run(), blocks);
        // A period of 0 frames counts as a refusal too.
        EXPECT_EQ(graph->refused_periods(), ++refused);
        // Holds the size of the latest refused period, not a sum: after 32 and then 96 it reads
        // 96.
        EXPECT_EQ(graph->refused_frames(), period);
    }
    EXPECT_TRUE(graph->process(ins, outs, 320));
    // 320 frames are five blocks; the refusals before it have not stopped the graph from running.
    EXPECT_EQ(graph->blocks_run(), blocks + 5);
    EXPECT_EQ(graph->destroy_units(), 0u);
}

TEST(LiveGraph, QueuedChangesApplyFromTheFirstBlockOfTheNextPeriod) {
    const GraphDesign design = design_of(magnitude_graph);
    const Audio input = test_input(64 * 256);
    struct Setting {
        const char *input;
        double value;
    };
    const struct {
        const char *name;
        std::vector<Setting> changes; // all queued before the same period
    } cases[] = {
        {"threshold up", {{"threshold", 1e9}}},
        {"threshold by index", {{"1", 0.05}}},
        {"the last of a burst wins", {{"threshold", 0.3}, {"threshold", 0.02}}},
        {"first index", {{"first", 3}, {"threshold", 0.1}}},
    };
    // Period 9 begins at block 9 for 64 frames and at block 36 for 256. Frames start every four
    // blocks, so the first falls inside a hop and the second on its edge.
    const std::size_t change_period = 9; // not on a frame boundary for period 64

    for (const auto &c : cases) {
        for (const std::uint32_t period : {64u, 256u}) {
            SCOPED_TRACE(std::string(c.name) + ", period " + std::to_string(period));
            // Offline, the same values are set just before the block that
            // begins the period after they were queued.
            BuiltGraph offline = build_graph(design, test::module(), rate);
            const std::size_t change_block = change_period * period / 64;
            const UnitId t = offline.units.at("t");
            std::vector<float> expected(input.frames());
            for (std::size_t b = 0; b < input.frames() / 64; ++b) {
                if (b == change_block)
                    for (const Setting &s : c.changes) {
                        // Goes through the same change() as the live side, so both graphs get the
                        // same input position and value; only the way it is delivered differs.
                        const live::ControlChange made = change(design, "t", s.input, s.value);
                        offline.graph->set_constant(t, made.input, made.value);
                    }
                float *in = offline.graph->signal_data(offline.signals[0].signal);
                // The input has to be in place before step(), and the output is read before the
                // next step replaces it.
                std::copy_n(input.channels[0].data() + b * 64, 64, in);
                offline.graph->step();
                std::copy_n(offline.graph->output(offline.outputs[0]), 64, expected.data() + b * 64);
            }

            auto graph = live_graph(design);
            // A failed ASSERT inside the lambda leaves only the lambda, so the run goes on and the
            // comparison after it still takes place.
            const Audio output = run_periods(*graph, input, period, [&](std::size_t p) {
                if (p != change_period) return;
                for (const Setting &s : c.changes)
                    ASSERT_TRUE(graph->queue_change(change(design, "t", s.input, s.value)));
            });
            EXPECT_EQ(first_difference(output.channels[0], expected), -1);
            EXPECT_EQ(graph->destroy_units(), 0u);
        }
    }
}

TEST(LiveGraph, PublishesEachUnitsLatestOutputAfterEveryPeriod) {
    const GraphDesign design = design_of(threshold_graph);
    const Audio input = test_input(64 * 64);
    BuiltGraph offline = build_graph(design, test::module(), rate);
    auto graph = live_graph(design);
    // Before the first period each unit reads as 0.
    for (std::size_t u = 0; u < design.units.size(); ++u) EXPECT_EQ(graph->latest_output(u), 0.0f);

    const std::uint32_t period = 128;
    std::size_t checked = 0;
    std::vector<float> seen_chain_values;
    run_periods(*graph, input, period, [&](std::size_t p) {
        // Nothing has run yet, and p - 1 would wrap around in the unsigned block range below.
        if (p == 0) return;
        // `offline` catches up with the periods run so far, then both must
        // show the same latest output for every unit.
        for (std::size_t b = (p - 1) * period / 64; b < p * period / 64; ++b) {
            // A control signal holds one value a block, taken from the block's first sample; an
            // audio signal takes all 64.
            for (const ChannelSignal &signal : offline.signals) {
                float *data = offline.graph->signal_data(signal.signal);
                const float *from = input.channels[static_cast<std::size_t>(signal.channel)].data() + b * 64;
                if (signal.rate == Rate::control)
                    data[0] = from[0];
                else
                    std::copy_n(from, 64, data);
            }
            offline.graph->step();
        }
        for (std::size_t u = 0; u < design.units.size(); ++u) {
            // The live graph is asked by position in the design, the offline one by UnitId, so the
            // unit's name links the two.
            const UnitId id = offline.units.at(design.units[u].id);
            const float expected = offline.graph->output(id)[0];
            EXPECT_EQ(graph->latest_output(u), expected) << design.units[u].id << " after period " << p;
            ++checked;
        }
        seen_chain_values.push_back(graph->latest_output(0));
    });
    // Proves that the comparisons ran: 4096 frames make 32 periods, and the hook sees the state
    // after the first 31 of them.
    EXPECT_EQ(checked, (input.frames() / period - 1) * design.units.size());
    // With a hop of four blocks and two blocks a period, the DWT's chain
    // value alternates between the buffer number and -1.
    EXPECT_NE(std::find(seen_chain_values.begin(), seen_chain_values.end(), 0.0f), seen_chain_values.end());
    EXPECT_NE(std::find(seen_chain_values.begin(), seen_chain_values.end(), -1.0f), seen_chain_values.end());
    EXPECT_EQ(graph->latest_output(design.units.size()), 0.0f) << "a position past the graph reads as 0";
    EXPECT_EQ(graph->destroy_units(), 0u);
}

TEST(LiveGraph, ProcessingAndChangesAllocateNothingAndUnitsReturnThePool) {
    const GraphDesign design = design_of(lazy_graph);
    const Audio input = test_input(64 * 128);
    auto graph = live_graph(design);
    // Read after the graph is built, so allocations made while building do not count.
    const std::size_t before = test::realtime_allocations();
    const Audio output = run_periods(*graph, input, 256, [&](std::size_t p) {
        // Freeze goes on at periods 1, 9, 17 and 25 and off at 5, 13, 21 and 29. At period 9 the
        // onset threshold changes as well, so two changes wait in the queue.
        if (p % 4 == 1) {
            ASSERT_TRUE(graph->queue_change(change(design, "f", "freeze", p % 8 == 1 ? 1.0 : 0.0)));
        }
        if (p % 3 == 0) {
            ASSERT_TRUE(graph->queue_change(change(design, "o", "threshold", 0.001 * static_cast<double>(p))));
        }
    });
    EXPECT_EQ(test::realtime_allocations(), before);
    EXPECT_GT(graph->peak_share(), 0.0f);
    // At least one sample must differ from 0; a graph that stayed silent could pass the allocation
    // check without doing its work.
    EXPECT_NE(std::count(output.channels[0].begin(), output.channels[0].end(), 0.0f),
              static_cast<long>(output.frames()))
        << "the graph should sound";
    EXPECT_EQ(graph->destroy_units(), 0u);
}

TEST(LiveGraph, AFullControlQueueRefusesInsteadOfBlocking) {
    const GraphDesign design = design_of(magnitude_graph);
    auto graph = live_graph(design);
    const live::ControlChange made = change(design, "t", "threshold", 0.5);
    // The loop's bound ends it even if the queue never refuses; accepted then stops at the
    // capacity plus one and the check below fails instead of hanging.
    std::size_t accepted = 0;
    while (graph->queue_change(made) && accepted <= live::control_queue_capacity) ++accepted;
    EXPECT_EQ(accepted, live::control_queue_capacity);
    // One period drains the queue, after which changes are taken again.
    std::vector<float> in(64), out(64);
    const float *ins[] = {in.data()};
    float *outs[] = {out.data()};
    ASSERT_TRUE(graph->process(ins, outs, 64));
    EXPECT_TRUE(graph->queue_change(made));
    EXPECT_EQ(graph->destroy_units(), 0u);
}

} // namespace

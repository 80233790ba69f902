// The parallel engine: a graph cut into independent parts, the parts run by
// a pool of worker threads inside each block, and outputs that must not
// change by a single bit with the number of threads.
#include "engine/error.h"
#include "engine/independent_parts.h"
#include "engine/realtime_section.h"
#include "engine/worker_pool.h"
#include "support/alloc_counter.h"
#include "support/harness.h"
#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;

namespace {

using Parts = std::vector<std::vector<std::size_t>>;

UnitLinks on_buffer(long number, std::vector<std::size_t> sources = {}) {
    return {UnitLinks::Buffer::one, number, std::move(sources)};
}
UnitLinks fed_by(std::vector<std::size_t> sources) { return {UnitLinks::Buffer::none, 0, std::move(sources)}; }

TEST(IndependentParts, JoinUnitsThatShareAWireOrABuffer) {
    const struct {
        const char *name;
        std::vector<UnitLinks> units;
        Parts parts;
    } cases[] = {
        {"two chains", {on_buffer(0), on_buffer(1), fed_by({0}), fed_by({1}), fed_by({2}), fed_by({3})},
         {{0, 2, 4}, {1, 3, 5}}},
        {"a multiplier joins two chains",
         {on_buffer(0), on_buffer(1), on_buffer(2), fed_by({0, 1}), fed_by({3}), fed_by({2})},
         {{0, 1, 3, 4}, {2, 5}}},
        {"two chains on one buffer stay one part", {on_buffer(3), on_buffer(3), fed_by({0}), fed_by({1}), on_buffer(4)},
         {{0, 1, 2, 3}, {4}}},
        {"a signal at input 0 may reach any buffer",
         {on_buffer(0), on_buffer(1), {UnitLinks::Buffer::any, 0, {}}, fed_by({}), on_buffer(2)},
         {{0, 1, 2, 4}, {3}}},
        {"units without a buffer or a wire stand alone", {fed_by({}), fed_by({}), fed_by({1})}, {{0}, {1, 2}}},
        {"a wire joins across the graph", {on_buffer(0), on_buffer(1), on_buffer(2), fed_by({2, 0})},
         {{0, 2, 3}, {1}}},
    };
    for (const auto &c : cases) EXPECT_EQ(independent_parts(c.units), c.parts) << c.name;
}

// Spins until `flag` is set or ten seconds pass; false on the timeout, so
// that a pool that never runs two tasks at once fails instead of hanging.
bool await(const std::atomic<int> &count, int wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Yielding lets the other task run even where both share one core.
    while (count.load() < wanted) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Rendezvous {
    std::atomic<int> arrived{0};
    std::atomic<int> timed_out{0};
    std::atomic<int> allocations{0};
    bool allocate = false;
};

// Each task waits until every task of the round has started: only threads
// running side by side get through.
void meet(void *context, std::size_t) noexcept {
    auto &r = *static_cast<Rendezvous *>(context);
    r.arrived.fetch_add(1);
    if (!await(r.arrived, 2)) r.timed_out.fetch_add(1);
    if (r.allocate) {
        auto *block = new (std::nothrow) int(1);
        r.allocations.fetch_add(*block);
        delete block;
    }
}

TEST(WorkerPool, RunsTasksOnWorkersBesideTheCaller) {
    WorkerPool pool(2);
    for (int round = 0; round < 20; ++round) {
        Rendezvous r;
        pool.run(TaskSet{meet, &r, 2});
        ASSERT_EQ(r.timed_out.load(), 0) << "round " << round << ": the two tasks did not run at the same time";
    }
    EXPECT_EQ(pool.tasks_taken(), (std::vector<std::uint64_t>{20, 20}));
}

struct Tally {
    std::vector<std::atomic<int>> runs;
    explicit Tally(std::size_t tasks) : runs(tasks) {}
};

void count_run(void *context, std::size_t task) noexcept { static_cast<Tally *>(context)->runs[task].fetch_add(1); }

TEST(WorkerPool, RunsEveryTaskOfEveryRoundExactlyOnce) {
    // Rounds of every size up to more tasks than threads, back to back, so
    // that workers arrive late for rounds that are already over.
    for (const int threads : {2, 8}) {
        WorkerPool pool(threads);
        Tally tally(37);
        constexpr int rounds = 3000;
        std::vector<int> expected(37, 0);
        for (int round = 0; round < rounds; ++round) {
            const std::size_t count = static_cast<std::size_t>(round % 38);
            pool.run(TaskSet{count_run, &tally, count});
            for (std::size_t t = 0; t < count; ++t) ++expected[t];
        }
        for (std::size_t t = 0; t < expected.size(); ++t)
            EXPECT_EQ(tally.runs[t].load(), expected[t]) << threads << " threads, task " << t;
    }
}

TEST(WorkerPool, AllocationCheckerSeesAnAllocationOnAWorker) {
    if (!test::allocation_counting_active()) GTEST_SKIP() << "the counter is off in this build";
    WorkerPool pool(2);
    Rendezvous r;
    r.allocate = true;
    const std::size_t before = test::realtime_allocations();
    const std::size_t mine = test::thread_realtime_allocations();
    {
        // The caller runs its task inside the engine's real-time section;
        // the worker enters its own.
        const RealtimeSection section;
        pool.run(TaskSet{meet, &r, 2});
    }
    ASSERT_EQ(r.timed_out.load(), 0);
    const std::size_t seen = test::realtime_allocations() - before;
    const std::size_t on_caller = test::thread_realtime_allocations() - mine;
    EXPECT_GE(on_caller, 1u);
    EXPECT_GT(seen, on_caller) << "the worker's allocation went uncounted";
    test::forgive_realtime_allocations(seen);
}

// ---- Graphs built from graph files, run with 1, 2 and 8 threads --------

constexpr int blocks = 700;

std::string buffers_json(const std::vector<int> &frames) {
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i)
        text += std::string(i ? ", " : "") + R"({"frames": )" + std::to_string(frames[i]) + "}";
    return "[" + text + "]";
}

// One chain: DWT on `buffer` -> `middle` units (given as JSON with CHAIN
// for the unit before) -> IDWT, with the ids `p`0, `p`1, ...
struct Chain {
    std::string prefix;
    int buffer;
    std::string in;
    double hop;
    int window;
    int frame;
    int wavelet;
    // "unit|arg|arg": a unit fed by the one before; "+unit|arg" a detector
    // beside the chain, fed by the one before but feeding nothing.
    std::vector<std::string> middle;
};

std::string unit_json(const std::string &id, const std::string &unit, const std::string &inputs) {
    return R"({"id": ")" + id + R"(", "unit": ")" + unit + R"(", "inputs": [)" + inputs + "]}";
}

std::vector<std::string> chain_units(const Chain &c) {
    std::vector<std::string> units;
    const std::string w = std::to_string(c.window), f = std::to_string(c.frame), k = std::to_string(c.wavelet);
    units.push_back(unit_json(c.prefix + "0", "DWT",
                              std::to_string(c.buffer) + ", \"" + c.in + "\", " + std::to_string(c.hop) + ", " + w +
                                  ", 0, " + f + ", " + k));
    std::string before = c.prefix + "0";
    for (std::size_t m = 0; m < c.middle.size(); ++m) {
        const bool side = c.middle[m].front() == '+';
        const std::string stage = c.middle[m].substr(side ? 1 : 0);
        const std::size_t bar = stage.find('|');
        const std::string id = c.prefix + std::to_string(m + 1);
        std::string args = stage.substr(bar + 1);
        for (char &ch : args)
            if (ch == '|') ch = ',';
        units.push_back(unit_json(id, stage.substr(0, bar), "\"" + before + "\"" + (args.empty() ? "" : ", " + args)));
        if (!side) before = id;
    }
    units.push_back(unit_json(c.prefix + "y", "IDWT", "\"" + before + "\", " + w + ", " + f + ", " + k));
    return units;
}

std::string graph_json(const std::vector<int> &buffers, const std::vector<std::string> &units,
                       const std::vector<std::string> &outputs) {
    std::string u, o;
    for (std::size_t i = 0; i < units.size(); ++i) u += (i ? ",\n" : "") + units[i];
    for (std::size_t i = 0; i < outputs.size(); ++i) o += std::string(i ? ", " : "") + "\"" + outputs[i] + "\"";
    return R"({"block_size": 64, "buffers": )" + buffers_json(buffers) + R"(, "units": [)" + u +
           R"(], "outputs": [)" + o + "]}";
}

// Processors of every kind, including the three that take pool memory on
// their first frame, so that parts allocate at the same time.
const std::vector<std::vector<std::string>> middles = {
    {"WT_SoftThreshold|0.05|1"},
    {"WT_Freeze|0|0.5", "WT_MagClip|0.2|1"},
    {"WT_Transient|0.5|0.05|0"},
    {"WT_TimeWipe|0.3", "WT_FilterScale|0.4"},
    {"WT_MagAbove|0.02|1", "WT_MagBelow|2|0"},
    {"+WT_Onset|0.01|0|1", "WT_MagClip|0.5|1", "+WT_ModulusSum|"},
};

// `count` chains on buffers first, first+1, ..., with varied settings.
std::vector<Chain> varied_chains(int count, int first, const std::string &prefix) {
    const double hops[] = {0.25, 0.5, 1.0, 0.125};
    const int frames[] = {256, 512, 1024};
    const int wavelets[] = {0, 8, 18, 22, 9};
    std::vector<Chain> chains;
    for (int i = 0; i < count; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const std::vector<std::string> &middle = middles[u % middles.size()];
        chains.push_back({prefix + std::to_string(i) + "_", first + i, "in:" + std::to_string(i % 2), hops[u % 4],
                          i % 3 - 1, frames[u % 3], wavelets[u % 5], middle});
    }
    return chains;
}

struct GraphCase {
    std::string json;
    std::size_t parts; // with more than one thread
};

std::vector<int> frames_of(const std::vector<Chain> &chains) {
    std::vector<int> frames;
    for (const Chain &c : chains) frames.push_back(c.frame);
    return frames;
}

// Every chain's units, and each chain's last unit as an output.
void add_chains(const std::vector<Chain> &chains, std::vector<std::string> &units, std::vector<std::string> &outputs) {
    for (const Chain &c : chains) {
        for (std::string &u : chain_units(c)) units.push_back(std::move(u));
        outputs.push_back(c.prefix + "y");
    }
}

GraphCase independent_chains() {
    const std::vector<Chain> chains = varied_chains(12, 0, "c");
    std::vector<std::string> units, outputs;
    for (const Chain &c : chains) {
        for (std::string &u : chain_units(c)) units.push_back(std::move(u));
        outputs.push_back(c.prefix + "y");
        if (c.middle.front().rfind("+WT_Onset", 0) == 0) outputs.push_back(c.prefix + "1");
    }
    return {graph_json(frames_of(chains), units, outputs), 12};
}

// Two chains multiplied into one (WT_Mul reads both frames), beside chains
// that stay independent.
GraphCase multiplied_chains() {
    std::vector<Chain> chains = varied_chains(4, 0, "c");
    std::vector<std::string> units, outputs;
    add_chains(chains, units, outputs);
    std::vector<int> frames = frames_of(chains);
    frames.push_back(1024);
    frames.push_back(1024);
    units.push_back(unit_json("carrier", "DWT", "4, \"in:0\", 0.5, 0, 0, 1024, 2"));
    units.push_back(unit_json("modulator", "DWT", "5, \"in:1\", 0.5, 0, 0, 1024, 2"));
    units.push_back(unit_json("soft", "WT_SoftThreshold", "\"modulator\", 0.01, 1"));
    units.push_back(unit_json("mix", "WT_Mul", "\"carrier\", \"soft\""));
    units.push_back(unit_json("level", "WT_ModulusSum", "\"mix\""));
    units.push_back(unit_json("y", "IDWT", "\"mix\", 0, 1024, 2"));
    outputs.push_back("y");
    outputs.push_back("level");
    return {graph_json(frames, units, outputs), 5};
}

// Two chains that write one buffer, their units interleaved: each unit must
// still see the buffer as the one before it in graph order left it.
GraphCase chains_sharing_a_buffer() {
    std::vector<Chain> chains = varied_chains(3, 1, "c");
    std::vector<std::string> units, outputs;
    add_chains(chains, units, outputs);
    std::vector<int> frames{1024};
    for (const int f : frames_of(chains)) frames.push_back(f);
    units.push_back(unit_json("a0", "DWT", "0, \"in:0\", 0.5, 0, 0, 1024, 0"));
    units.push_back(unit_json("b0", "DWT", "0, \"in:1\", 0.25, 1, 0, 1024, 8"));
    units.push_back(unit_json("a1", "WT_SoftThreshold", "\"a0\", 0.05, 1"));
    units.push_back(unit_json("b1", "WT_Freeze", "\"b0\", 0, 0.5"));
    units.push_back(unit_json("ay", "IDWT", "\"a1\", 0, 1024, 0"));
    units.push_back(unit_json("by", "IDWT", "\"b1\", 1, 1024, 8"));
    outputs.push_back("ay");
    outputs.push_back("by");
    return {graph_json(frames, units, outputs), 4};
}

// Two channels of noise with a few loud bursts, so thresholds, onsets and
// transients all have something to do.
std::vector<std::vector<float>> input_channels(std::size_t frames) {
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::uint32_t state = 77;
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            state = state * 1664525u + 1013904223u;
            const float burst = (i / 4096) % 3 == c ? 1.0f : 0.1f;
            channels[c][i] = burst * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
        }
    return channels;
}

struct GraphRun {
    std::vector<float> outputs; // every output, block after block
    std::size_t parts = 0;
    std::size_t leaked = 0;
};

// With `runs` false, block after block through run_block(); with it, through
// run_blocks() in calls of varied lengths (shorter than a run of
// `run_blocks`, as long, and longer, so split into several runs).
GraphRun run_graph(const std::string &json, int threads, bool runs = false, int run_blocks = 16) {
    BuildOptions options{GraphUse::offline, threads};
    options.run_blocks = run_blocks;
    BuiltGraph built = build_graph(parse_graph_json(json, "test graph"), test::module(), 48000.0, options);
    const std::vector<std::vector<float>> input = input_channels(blocks * 64);
    const std::size_t outputs = built.outputs.size();
    const std::size_t most = 40;
    std::vector<std::vector<float>> out(outputs, std::vector<float>(64 * most));
    std::vector<float *> out_ptr;
    for (auto &o : out) out_ptr.push_back(o.data());
    GraphRun run;
    run.parts = built.graph->part_count();
    const std::size_t lengths[] = {3, 16, 1, 37, 5, 40};
    for (std::size_t b = 0, call = 0; b < blocks; ++call) {
        const std::size_t count = runs ? std::min(lengths[call % std::size(lengths)], blocks - b) : 1;
        const float *in_ptr[2] = {input[0].data() + b * 64, input[1].data() + b * 64};
        if (runs)
            norvane::run_blocks(built, in_ptr, 2, out_ptr.data(), count);
        else
            run_block(built, in_ptr, 2, out_ptr.data());
        for (std::size_t k = 0; k < count; ++k)
            for (const auto &o : out)
                run.outputs.insert(run.outputs.end(), o.begin() + static_cast<std::ptrdiff_t>(k * 64),
                                   o.begin() + static_cast<std::ptrdiff_t>((k + 1) * 64));
        b += count;
    }
    built.graph.reset();
    run.leaked = built.world->pool().live_blocks();
    return run;
}

TEST(ParallelGraph, OutputsAreBitIdenticalForOneTwoAndEightThreads) {
    const struct {
        const char *name;
        GraphCase graph;
    } cases[] = {
        {"independent chains", independent_chains()},
        {"a chain multiplied by another", multiplied_chains()},
        {"chains sharing a buffer", chains_sharing_a_buffer()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const GraphRun alone = run_graph(c.graph.json, 1);
        EXPECT_EQ(alone.parts, 1u);
        std::size_t sounding = 0;
        for (const float x : alone.outputs) sounding += x != 0.0f;
        ASSERT_GT(sounding, alone.outputs.size() / 4) << "the graph should make sound";
        // Block by block, and in runs of several blocks (runs of 16, and of 7
        // so that runs and calls do not line up), on 1, 2 and 8 threads.
        const struct {
            int threads;
            bool runs;
            int run_blocks;
        } ways[] = {{2, false, 16}, {8, false, 16}, {1, true, 16}, {2, true, 16}, {8, true, 16}, {8, true, 7}};
        for (const auto &way : ways) {
            const GraphRun together = run_graph(c.graph.json, way.threads, way.runs, way.run_blocks);
            const std::string how = std::to_string(way.threads) + " threads" +
                                    (way.runs ? ", runs of " + std::to_string(way.run_blocks) : ", block by block");
            EXPECT_EQ(together.parts, way.threads > 1 ? c.graph.parts : 1u) << how;
            ASSERT_EQ(together.outputs.size(), alone.outputs.size()) << how;
            std::size_t first_different = together.outputs.size();
            for (std::size_t i = 0; i < together.outputs.size() && first_different == together.outputs.size(); ++i)
                if (std::memcmp(&together.outputs[i], &alone.outputs[i], sizeof(float)) != 0) first_different = i;
            EXPECT_EQ(first_different, together.outputs.size()) << how << ": outputs differ from sample " << first_different;
            EXPECT_EQ(together.leaked, 0u) << how;
        }
    }
}

TEST(ParallelGraph, RunsInGraphOrderOnceAUnitIsMovedToAnotherBuffer) {
    World world;
    world.buffers().allocate(0, 1024);
    world.buffers().allocate(1, 1024);
    Graph graph(test::module(), world, GraphOptions{0, 0, 2});
    const UnitId a = graph.add_unit("WT_SoftThreshold", {Wire::constant(0), Wire::constant(0.1f), Wire::constant(1)}, Rate::control);
    graph.add_unit("WT_SoftThreshold", {Wire::constant(1), Wire::constant(0.1f), Wire::constant(1)}, Rate::control);
    ASSERT_EQ(graph.part_count(), 2u);
    graph.set_constant(a, 0, 0.5f); // still buffer 0
    graph.set_constant(a, 1, 0.2f);
    graph.step();
    EXPECT_EQ(graph.part_count(), 2u);
    graph.set_constant(a, 0, 1.0f); // now both work on buffer 1
    EXPECT_EQ(graph.part_count(), 1u);
    graph.step();
    EXPECT_EQ(graph.blocks_run(), 2u);
}

TEST(RealtimeSanitizer, ReportsAnAllocationWhenTheGraphRunsOnSeveralThreads) {
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto faulty = Module::open(std::string(NORVANE_FIXTURE_DIR) + "/fixture_faulty.so");
    EXPECT_DEATH(
        {
            World world;
            world.buffers().allocate(0, 16);
            world.buffers().allocate(1, 16);
            Graph graph(*faulty, world, GraphOptions{0, 0, 2});
            for (int b = 0; b < 8; ++b)
                graph.add_unit("WT_MagAbove", {Wire::constant(static_cast<float>(b % 2))}, Rate::control);
            for (int i = 0; i < 100; ++i) graph.step();
        },
        "RealtimeSanitizer: unsafe-library-call.*malloc");
    return;
#endif
#endif
    GTEST_SKIP() << "not a RealtimeSanitizer build";
}

} // namespace

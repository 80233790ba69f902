// Speed of the units in the block loop: the analysis/resynthesis pair at
// several frame sizes and hops, and each coefficient processor between
// them. Reported per block and as a multiple of real time at 48 kHz.
#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace norvane;

namespace {

const Module &module() {
    // A function-local static, so the module is opened on the first call and shared by every chain
    // after it. It lives until the process exits, so it outlasts each graph built on it.
    static std::unique_ptr<Module> loaded = Module::open(NORVANE_MODULE_PATH);
    return *loaded;
}

// The graph is built on *world, so world is declared first: members are destroyed in reverse order
// and the graph goes before the world it uses.
struct Chain {
    std::unique_ptr<World> world;
    std::unique_ptr<Graph> graph;
    SignalId in{};
};

// DWT -> [processor] -> IDWT on buffer 0, Hann windows, Daubechies 8.
Chain make_chain(int frame, float hop, const std::string &processor, std::vector<float> extra) {
    Chain c;
    c.world = std::make_unique<World>(WorldOptions{.block_size = 64});
    c.world->buffers().allocate(0, frame);
    c.graph = std::make_unique<Graph>(module(), *c.world);
    c.in = c.graph->add_signal(Rate::audio);
    const auto f = static_cast<float>(frame);
    UnitId last = c.graph->add_unit("DWT",
                                    {Wire::constant(0), Wire::signal(c.in), Wire::constant(hop), Wire::constant(1),
                                     Wire::constant(0), Wire::constant(f), Wire::constant(2)},
                                    Rate::audio);
    // With an empty name, last stays the DWT and the IDWT reads it directly. Otherwise last moves
    // on to the processor, which puts it between the two.
    if (!processor.empty()) {
        std::vector<Wire> inputs{Wire::unit(last)};
        // WT_Mul gets the DWT's output a second time, ahead of the constants, so one analysis
        // feeds both of its inputs.
        if (processor == "WT_Mul") inputs.push_back(Wire::unit(last));
        for (float v : extra) inputs.push_back(Wire::constant(v));
        last = c.graph->add_unit(processor, inputs, Rate::control);
    }
    c.graph->add_unit("IDWT", {Wire::unit(last), Wire::constant(1), Wire::constant(f), Wire::constant(2)},
                      Rate::audio);
    return c;
}

// The 64 here must match the block_size set in make_chain. t carries on across iterations, so the
// sine has no jump at block edges; filling the input is part of the timed loop.
void run(benchmark::State &state, Chain &c) {
    float *in = c.graph->signal_data(c.in);
    std::uint64_t t = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i, ++t) in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(t)));
        c.graph->step();
    }
    // Seconds of 48 kHz audio processed per second of CPU time.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 64.0 / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Pair(benchmark::State &state) {
    const int frame = static_cast<int>(state.range(0));
    // The second argument divides the frame: 4 gives a hop of 0.25, which is 256 samples or four
    // blocks at frame 1024, but just one block at frame 256.
    const float hop = 1.0f / static_cast<float>(state.range(1));
    Chain c = make_chain(frame, hop, "", {});
    run(state, c);
}
BENCHMARK(BM_Pair)->ArgsProduct({{256, 1024, 4096, 16384}, {1, 4}});

// Frame and hop are fixed, so each figure includes the same DWT and IDWT work; BM_Pair at 1024 and
// 4 is the matching chain without a processor.
void BM_Processor(benchmark::State &state, const char *name, std::vector<float> inputs) {
    Chain c = make_chain(1024, 0.25f, name, std::move(inputs));
    run(state, c);
}
BENCHMARK_CAPTURE(BM_Processor, MagAbove, "WT_MagAbove", {0.01f, 1});
BENCHMARK_CAPTURE(BM_Processor, SoftThreshold, "WT_SoftThreshold", {0.01f, 1});
BENCHMARK_CAPTURE(BM_Processor, FilterScale, "WT_FilterScale", {0.3f});
BENCHMARK_CAPTURE(BM_Processor, TimeWipe, "WT_TimeWipe", {0.3f});
// The list is empty because make_chain wires the second input itself.
BENCHMARK_CAPTURE(BM_Processor, Mul, "WT_Mul", {});
BENCHMARK_CAPTURE(BM_Processor, Freeze, "WT_Freeze", {1, 0.5f});
BENCHMARK_CAPTURE(BM_Processor, Transient, "WT_Transient", {0.1f, 0.05f, 0});

} // namespace

BENCHMARK_MAIN();

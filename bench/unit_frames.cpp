// One frame of each WT_ unit: the unit alone in a graph, its chain value fed
// by the host, the buffer holding a real coefficient frame. The frame is
// restored before every timed block, so every block sees the same values.
//
// Thresholds sit at the frame's median magnitude, where a branch on the
// comparison is least predictable.
#include "support.h"

#include "engine/graph.h"

#include <cmath>
#include <cstring>

using namespace norvane;

namespace bench {
namespace {

struct UnitCase {
    const char *name;       // benchmark name
    const char *kind;       // unit kind
    // The inputs after the chain value(s), given the frame's median magnitude
    // and its level count.
    std::vector<float> (*inputs)(float median, int levels);
    bool two_chains = false;
};

const std::vector<UnitCase> &unit_cases() {
    static const std::vector<UnitCase> cases{
        {"WT_MagAbove", "WT_MagAbove", [](float m, int) { return std::vector<float>{m, 1}; }},
        {"WT_MagBelow", "WT_MagBelow", [](float m, int) { return std::vector<float>{m, 1}; }},
        {"WT_MagClip", "WT_MagClip", [](float m, int) { return std::vector<float>{m, 1}; }},
        {"WT_SoftThreshold", "WT_SoftThreshold", [](float m, int) { return std::vector<float>{m, 1}; }},
        {"WT_FilterScale", "WT_FilterScale", [](float, int) { return std::vector<float>{-0.3f}; }},
        {"WT_TimeWipe", "WT_TimeWipe", [](float, int) { return std::vector<float>{0.3f}; }},
        {"WT_Mul", "WT_Mul", [](float, int) { return std::vector<float>{}; }, true},
        // Recording copies the whole frame; frozen copies the held levels
        // back (here all of them, the most it ever copies).
        {"WT_Freeze:recording", "WT_Freeze", [](float, int) { return std::vector<float>{0, 1}; }},
        {"WT_Freeze:frozen", "WT_Freeze", [](float, int) { return std::vector<float>{1, 1}; }},
        {"WT_Onset", "WT_Onset", [](float m, int) { return std::vector<float>{m, 0, 0}; }},
        {"WT_ModulusSum", "WT_ModulusSum", [](float, int) { return std::vector<float>{}; }},
        // A path is a candidate when its coefficients average the median
        // magnitude or more; it is marked down to one of at least the median.
        {"WT_Transient", "WT_Transient",
         [](float m, int levels) { return std::vector<float>{m * static_cast<float>(levels - 1), m, 0}; }},
    };
    return cases;
}

void time_unit(benchmark::State &state, const UnitCase &unit, const Wavelet &w, int n) {
    World world(world_options());
    Graph graph(module(), world);
    const std::vector<float> frame = coefficient_frame(w, n);
    const std::vector<float> other = coefficient_frame(w, n, 12345);
    world.buffers().allocate(0, n);
    world.buffers().allocate(1, n);
    float *data = world.buffers().record(0).sample_data;
    std::copy(other.begin(), other.end(), world.buffers().record(1).sample_data);

    const SignalId chain = graph.add_signal(Rate::control);
    float *chain_value = graph.signal_data(chain);
    std::vector<Wire> inputs{Wire::signal(chain)};
    if (unit.two_chains) inputs.push_back(Wire::constant(1));
    const int levels = static_cast<int>(std::log2(n));
    for (float v : unit.inputs(median_magnitude(frame), levels)) inputs.push_back(Wire::constant(v));
    chain_value[0] = 0.0f;
    graph.add_unit(unit.kind, inputs, Rate::control);

    const std::size_t bytes = frame.size() * sizeof(float);
    // The first frame sets the lazy units up (their pool memory, the stored
    // frame); the timed frames are the steady state.
    std::memcpy(data, frame.data(), bytes);
    graph.step();
    for (auto _ : state) {
        std::memcpy(data, frame.data(), bytes);
        const Clock::time_point begin = Clock::now();
        graph.step();
        const Clock::time_point end = Clock::now();
        record(state, begin, end);
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) kept += data[i] != 0.0f;
    state.counters["coefficients"] = n;
    state.counters["nonzero_share"] = static_cast<double>(kept) / n;
}

[[maybe_unused]] const bool registered = [] {
    for (const UnitCase &unit : unit_cases())
        for (const Wavelet &w : wavelets())
            for (int n : transform_sizes())
                register_timed(std::string("unit_frame/") + unit.name + "/" + w.name + "/" + std::to_string(n),
                               [&unit, &w, n](benchmark::State &s) { time_unit(s, unit, w, n); });
    return true;
}();

} // namespace
} // namespace bench

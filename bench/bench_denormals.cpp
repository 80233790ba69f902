// Does a decaying input slow a render down? A fade that decays toward
// silence passes through the subnormal floats, where arithmetic on many
// processors takes a slow path unless the thread flushes them to zero. A
// host may set flush-to-zero on its audio thread, but the module must not
// rely on it: these benchmarks run with the floating-point environment as
// the process starts (no flush-to-zero, no denormals-are-zero).
//
// Each graph renders three inputs of the same length: steady noise, a long
// fade from full level to below the smallest subnormal, and the deep tail
// of a fade held in the subnormal range. After the benchmarks the ratio of
// each input's time to the steady one's is printed per graph, once from the
// benchmarks' medians and once from a side-by-side render that a busy
// machine disturbs less (the figure to quote).
#include "support.h"

#include "engine/graph.h"
#include "engine/world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace norvane;

namespace {

constexpr int block = 64;
constexpr std::size_t input_length = 1 << 20; // 21.8 s at 48 kHz

enum class Input { steady, fade, tail };

std::vector<float> make_input(Input kind) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(input_length);
    for (std::size_t i = 0; i < input_length; ++i) {
        const double t = static_cast<double>(i) / input_length;
        double level = 0.5;
        // From 1 to 1e-46 (below the smallest subnormal, 1.4e-45) over the input.
        if (kind == Input::fade) level = std::pow(10.0, -46.0 * t);
        // From 1e-39 (just below the smallest normal, 1.2e-38) to 1e-44.
        if (kind == Input::tail) level = std::pow(10.0, -39.0 - 5.0 * t);
        x[i] = static_cast<float>(level * noise(random));
    }
    return x;
}

struct Rig {
    std::unique_ptr<World> world;
    std::unique_ptr<Graph> graph;
    SignalId in{};
};

// DWT -> processors -> IDWT on a frame of 1024 with Hann windows at a hop of
// a quarter: the resynthesis does the most float arithmetic per sample.
Rig make_rig(const std::vector<std::pair<std::string, std::vector<float>>> &processors) {
    Rig r;
    r.world = std::make_unique<World>(WorldOptions{.block_size = block, .num_buffers = 2, .pool_bytes = 8u << 20});
    r.world->buffers().allocate(0, 1024);
    r.graph = std::make_unique<Graph>(bench::module(), *r.world);
    Graph &g = *r.graph;
    r.in = g.add_signal(Rate::audio);
    const auto c = [](float v) { return Wire::constant(v); };
    UnitId last = g.add_unit("DWT", {c(0), Wire::signal(r.in), c(0.25f), c(1), c(0), c(1024), c(4)}, Rate::audio);
    for (const auto &[name, settings] : processors) {
        std::vector<Wire> wires{Wire::unit(last)};
        if (name == "WT_Mul") wires.push_back(Wire::unit(last));
        for (float v : settings) wires.push_back(c(v));
        const UnitId p = g.add_unit(name, wires, Rate::control);
        if (name != "WT_Onset" && name != "WT_ModulusSum") last = p;
    }
    g.add_unit("IDWT", {Wire::unit(last), c(1), c(1024), c(4)}, Rate::audio);
    return r;
}

const std::map<std::string, std::vector<std::pair<std::string, std::vector<float>>>> &graphs() {
    static const std::map<std::string, std::vector<std::pair<std::string, std::vector<float>>>> g = {
        {"pair", {}},
        {"all_units",
         {{"WT_MagClip", {0.5f, 0}},
          {"WT_SoftThreshold", {1e-42f, 1}},
          {"WT_MagAbove", {0, 1}},
          {"WT_MagBelow", {10, 0}},
          {"WT_FilterScale", {0.1f}},
          {"WT_TimeWipe", {0.05f}},
          {"WT_Mul", {}},
          {"WT_Freeze", {0, 0.5f}},
          {"WT_Onset", {1e-40f, 2, 0}},
          {"WT_ModulusSum", {}},
          {"WT_Transient", {0, 0, 0}}}},
    };
    return g;
}

void BM_Render(benchmark::State &state, std::string graph, Input kind) {
    static std::map<Input, std::vector<float>> inputs;
    if (!inputs.count(kind)) inputs[kind] = make_input(kind);
    const std::vector<float> &x = inputs[kind];
    Rig r = make_rig(graphs().at(graph));
    float *in = r.graph->signal_data(r.in);
    std::size_t t = 0;
    for (auto _ : state) {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(t), block, in);
        t = (t + block) % input_length;
        r.graph->step();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * block);
}

// The ratios, measured so that a busy machine does not decide them: the
// three inputs are rendered side by side in chunks of 256 blocks, taking
// turns, over several passes; for each chunk position the fastest pass
// counts (interference only ever adds time), and the ratio is the sum over
// positions of one input's times to the steady input's.
struct Ratios {
    double fade = 0, tail = 0;
};

Ratios alternating_ratios(const std::string &graph, int passes) {
    constexpr std::size_t chunk = 256;
    constexpr std::size_t chunks = input_length / block / chunk;
    const std::array<Input, 3> kinds{Input::steady, Input::fade, Input::tail};
    std::array<std::vector<float>, 3> x;
    std::array<std::vector<double>, 3> best;
    for (std::size_t k = 0; k < 3; ++k) {
        x[k] = make_input(kinds[k]);
        best[k].assign(chunks, 1e300);
    }
    for (int pass = 0; pass < passes; ++pass) {
        std::array<Rig, 3> rigs{make_rig(graphs().at(graph)), make_rig(graphs().at(graph)), make_rig(graphs().at(graph))};
        for (std::size_t c = 0; c < chunks; ++c) {
            for (std::size_t turn = 0; turn < 3; ++turn) {
                const std::size_t k = (turn + c + static_cast<std::size_t>(pass)) % 3;
                float *in = rigs[k].graph->signal_data(rigs[k].in);
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t b = 0; b < chunk; ++b) {
                    std::copy_n(x[k].begin() + static_cast<std::ptrdiff_t>((c * chunk + b) * block), block, in);
                    rigs[k].graph->step();
                }
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                best[k][c] = std::min(best[k][c], t);
            }
        }
    }
    auto total = [](const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    return {total(best[1]) / total(best[0]), total(best[2]) / total(best[0])};
}

// The same side-by-side measure for a bare multiply-add loop: the
// processor's own penalty for subnormal operands.
double arithmetic_penalty() {
    std::array<std::vector<float>, 2> a{std::vector<float>(4096, 0.5f), std::vector<float>(4096, 1e-39f)};
    std::vector<float> w(4096, 0.7f), out(4096, 0.0f);
    std::array<double, 2> best{1e300, 1e300};
    for (int round = 0; round < 400; ++round) {
        for (std::size_t k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            for (int repeat = 0; repeat < 16; ++repeat) {
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = out[i] * 0.5f + a[k][i] * w[i];
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
            best[k] = std::min(best[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    return best[1] / best[0];
}

// The processor's own penalty for subnormal operands: a multiply-add over
// floats of a normal and of a subnormal magnitude. Where this ratio is near
// 1 the processor has no slow path, and the render ratios cannot show one.
void BM_Arithmetic(benchmark::State &state, float magnitude) {
    std::vector<float> a(4096, magnitude), w(4096, 0.7f), out(4096, 0.0f);
    for (auto _ : state) {
        for (std::size_t i = 0; i < a.size(); ++i) out[i] = out[i] * 0.5f + a[i] * w[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

// Keeps each run's time per block, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the repetitions: one slow pass (a context switch, a
    // cold cache) does not move it.
    double median(const std::string &name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
    void print_ratios() const {
        std::printf("\ntime per block relative to the steady input (no flush-to-zero), benchmark medians:\n");
        for (const auto &[graph, _] : graphs()) {
            const double steady = median("BM_Render/" + graph + "/steady");
            if (steady <= 0) continue;
            for (const char *kind : {"fade", "tail"}) {
                const double t = median("BM_Render/" + graph + "/" + kind);
                if (t > 0) std::printf("  %-10s %-5s %.2f\n", graph.c_str(), kind, t / steady);
            }
        }
    }

private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv) {
    for (const auto &[graph, _] : graphs()) {
        for (const auto &[kind, name] : {std::pair{Input::steady, "steady"}, {Input::fade, "fade"}, {Input::tail, "tail"}})
            benchmark::RegisterBenchmark(("BM_Render/" + graph + "/" + name).c_str(), BM_Render, graph, kind)
                // One pass over the whole input: 16384 blocks.
                ->Iterations(static_cast<benchmark::IterationCount>(input_length / block))
                ->Repetitions(5);
    }
    for (const auto &[name, magnitude] : {std::pair{"normal", 0.5f}, {"subnormal", 1e-39f}})
        benchmark::RegisterBenchmark((std::string("BM_Arithmetic/") + name).c_str(), BM_Arithmetic, magnitude)
            ->Repetitions(5);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    std::printf("this processor's own subnormal penalty (multiply-add, subnormal / normal): %.2f\n",
                arithmetic_penalty());
    std::printf("the same ratios, rendered side by side, fastest of 5 passes per stretch:\n");
    for (const auto &[graph, _] : graphs()) {
        const Ratios r = alternating_ratios(graph, 5);
        std::printf("  %-10s fade  %.2f\n  %-10s tail  %.2f\n", graph.c_str(), r.fade, graph.c_str(), r.tail);
    }
    benchmark::Shutdown();
    return 0;
}

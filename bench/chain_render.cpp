// The chain a denoising patch runs, DWT -> WT_SoftThreshold -> IDWT, over
// ten seconds of audio at 48 kHz in blocks of 64 (frame 1024, hop 1/4, Hann
// windows, Daubechies 4), against its floor: GSL's forward and inverse
// transforms of the same windowed frames and nothing else.
#include "support.h"

#include "engine/graph.h"

#include <algorithm>

using namespace norvane;

namespace bench {
namespace {

constexpr int frame_size = 1024;
constexpr int hop = frame_size / 4;

struct ChainRig {
    World world{world_options()};
    Graph graph{module(), world};
    SignalId input{};
    UnitId out{};

    ChainRig() {
        test_audio(); // computed here rather than inside the first timed render
        world.buffers().allocate(0, frame_size);
        input = graph.add_signal(Rate::audio);
        const Wavelet &w = wavelet_named("daub4");
        const auto f = static_cast<float>(frame_size);
        const auto kind = static_cast<float>(w.kind);
        const float threshold = median_magnitude(coefficient_frame(w, frame_size));
        const UnitId dwt = graph.add_unit("DWT",
                                          {Wire::constant(0), Wire::signal(input), Wire::constant(0.25f),
                                           Wire::constant(1), Wire::constant(0), Wire::constant(f), Wire::constant(kind)},
                                          Rate::audio);
        const UnitId soft = graph.add_unit("WT_SoftThreshold",
                                           {Wire::unit(dwt), Wire::constant(threshold), Wire::constant(1)}, Rate::control);
        out = graph.add_unit("IDWT", {Wire::unit(soft), Wire::constant(1), Wire::constant(f), Wire::constant(kind)},
                             Rate::audio);
    }

    void feed(std::size_t block) {
        const auto begin = test_audio().begin() + static_cast<std::ptrdiff_t>(block * block_size);
        std::copy_n(begin, block_size, graph.signal_data(input));
    }
};

std::size_t render_blocks() { return test_audio().size() / block_size; }

// Each timed render is followed by an untimed pass of the floor over the
// same frames, timed on its own: the two alternate, so the ratio of their
// sums holds even when the machine's speed drifts during the run.
void time_render(benchmark::State &state) {
    ChainRig rig;
    FloorPass floor(test_audio(), frame_size, hop);
    double floor_seconds = 0.0;
    const std::size_t blocks = render_blocks();
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        for (std::size_t b = 0; b < blocks; ++b) {
            rig.feed(b);
            rig.graph.step();
        }
        const Clock::time_point end = Clock::now();
        record(state, begin, end);
        floor_seconds += floor.run();
    }
    benchmark::DoNotOptimize(rig.graph.output(rig.out));
    state.counters["paired_floor_ms"] = floor_seconds / static_cast<double>(state.iterations()) * 1e3;

    // The worst block, timed one by one in renders of their own so that the
    // clock does not weigh on the render time above.
    double worst = 0.0;
    std::vector<double> frame_blocks;
    std::vector<double> other_blocks;
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t b = 0; b < blocks; ++b) {
            rig.feed(b);
            const Clock::time_point begin = Clock::now();
            rig.graph.step();
            const double seconds = std::chrono::duration<double>(Clock::now() - begin).count() - clock_cost();
            worst = std::max(worst, seconds);
            if ((b + 1) % (hop / block_size) == 0)
                frame_blocks.push_back(seconds);
            else
                other_blocks.push_back(seconds);
        }
    std::sort(frame_blocks.begin(), frame_blocks.end());
    std::sort(other_blocks.begin(), other_blocks.end());
    const double period = static_cast<double>(block_size) / sample_rate;
    const double audio_seconds = static_cast<double>(blocks * block_size) / sample_rate;
    state.counters["audio_seconds"] = audio_seconds;
    state.counters["frames"] = static_cast<double>(blocks * block_size / hop);
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["median_frame_block_us"] = frame_blocks[frame_blocks.size() / 2] * 1e6;
    state.counters["median_other_block_us"] = other_blocks[other_blocks.size() / 2] * 1e6;
    state.counters["block_period_us"] = period * 1e6;
}

[[maybe_unused]] const bool registered = [] {
    // How well the chain's arrays share the caches depends on where the
    // process's memory happens to lie, and moves its time by up to 10 %
    // from one run to the next; nine repetitions spread over the run give
    // a steadier median than the usual three.
    register_timed("chain/render", time_render)->Repetitions(9);
    return true;
}();

} // namespace
} // namespace bench

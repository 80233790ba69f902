// The frame blocks of DWT and IDWT: the one block per hop in which the unit
// transforms. Each unit runs alone in a graph at 64 samples per block and a
// hop of a quarter frame (or one block, for frames under four blocks); the
// blocks between two frames run untimed.
#include "support.h"

#include "engine/graph.h"

using namespace norvane;

namespace bench {
namespace {

// At n = 1024 this gives 256 samples, four blocks; at n = 128 a quarter would be 32, so it returns
// 64. The result is never below one block, so the callers' blocks_per_hop is at least 1.
int hop_for(int n) { return n / 4 >= block_size ? n / 4 : block_size; }

// The graph's initializer uses world, so world must stay declared above it.
struct Rig {
    World world{world_options()};
    Graph graph{module(), world};
    SignalId input{};
    UnitId unit{};
};

// Each iteration advances the graph by exactly one hop, which keeps the timed step at the same
// place in the hop from one iteration to the next.
void time_dwt(benchmark::State &state, const Wavelet &w, int n) {
    Rig rig;
    rig.world.buffers().allocate(0, n);
    rig.input = rig.graph.add_signal(Rate::audio);
    const int hop = hop_for(n);
    const auto fn = static_cast<float>(n);
    rig.unit = rig.graph.add_unit("DWT",
                                  {Wire::constant(0), Wire::signal(rig.input),
                                   Wire::constant(static_cast<float>(hop) / fn), Wire::constant(1),
                                   Wire::constant(0), Wire::constant(fn), Wire::constant(static_cast<float>(w.kind))},
                                  Rate::audio);
    const std::vector<float> &audio = test_audio();
    std::size_t next = 0;
    float *in = rig.graph.signal_data(rig.input);
    auto feed = [&] {
        // Starts over when less than a whole block is left, so the copy never reads past the end
        // of the audio.
        if (next + block_size > audio.size()) next = 0;
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(next), block_size, in);
        next += block_size;
    };
    const int blocks_per_hop = hop / block_size;
    for (auto _ : state) {
        // Counting from 1 leaves the last block of the hop for the timed step: with four blocks,
        // three run here. With a hop of one block the loop does nothing.
        for (int b = 1; b < blocks_per_hop; ++b) {
            feed();
            rig.graph.step();
        }
        feed();
        const Clock::time_point begin = Clock::now();
        rig.graph.step();
        const Clock::time_point end = Clock::now();
        record(state, begin, end);
    }
    // A frame block outputs the buffer number, 0 here, and a negative value means no frame. This
    // looks at the last timed step, after the loop, so it adds nothing to the times.
    if (rig.graph.output(rig.unit)[0] < 0.0f) state.SkipWithError("the timed block was not a frame block");
    state.counters["coefficients"] = n;
}

void time_idwt(benchmark::State &state, const Wavelet &w, int n) {
    Rig rig;
    rig.world.buffers().allocate(0, n);
    const std::vector<float> frame = coefficient_frame(w, n);
    // No DWT runs in this graph, so buffer 0 is filled once with ready coefficients and the loop
    // below plays the DWT's part through chain[0].
    std::copy(frame.begin(), frame.end(), rig.world.buffers().record(0).sample_data);
    rig.input = rig.graph.add_signal(Rate::control);
    float *chain = rig.graph.signal_data(rig.input);
    chain[0] = 0.0f; // the buffer number, read at construction
    rig.unit = rig.graph.add_unit("IDWT",
                                  {Wire::signal(rig.input), Wire::constant(1), Wire::constant(static_cast<float>(n)),
                                   Wire::constant(static_cast<float>(w.kind))},
                                  Rate::audio);
    const int blocks_per_hop = hop_for(n) / block_size;
    for (auto _ : state) {
        // A negative value tells the IDWT that no frame has arrived, so the steps between frames
        // do not transform. Setting 0 before the timed step announces buffer 0 as a new frame.
        // With a hop of one block, the -1 is overwritten before any step sees it.
        chain[0] = -1.0f;
        for (int b = 1; b < blocks_per_hop; ++b) rig.graph.step();
        chain[0] = 0.0f;
        const Clock::time_point begin = Clock::now();
        rig.graph.step();
        const Clock::time_point end = Clock::now();
        record(state, begin, end);
    }
    state.counters["coefficients"] = n;
}

// Initializing this constant runs the lambda before main, which is what registers the benchmarks.
// They run later, so n is captured by value, while w is held by reference and needs the list
// behind wavelets() to stay alive until then.
[[maybe_unused]] const bool registered = [] {
    for (const Wavelet &w : wavelets())
        for (int n : transform_sizes()) {
            const std::string suffix = std::string("/") + w.name + "/" + std::to_string(n);
            register_timed("frame_block/DWT" + suffix, [&w, n](benchmark::State &s) { time_dwt(s, w, n); });
            register_timed("frame_block/IDWT" + suffix, [&w, n](benchmark::State &s) { time_idwt(s, w, n); });
        }
    return true;
}();

} // namespace
} // namespace bench

/*
 * Feeds a graph block by block while collecting one unit's output, and makes repeatable signals to
 * feed it.
 */
#include "wavelet_graph.h"

#include <cmath>
#include <random>

namespace norvane::test {

std::vector<float> run_blocks(Graph &graph, SignalId audio, UnitId out, const std::vector<float> &input,
                              std::size_t blocks) {
    const auto block = static_cast<std::size_t>(graph.world().block_size());
    const auto out_length = static_cast<std::size_t>(graph.output_length(out));
    std::vector<float> result;
    result.reserve(blocks * out_length);
    for (std::size_t b = 0; b < blocks; ++b) {
        float *in = graph.signal_data(audio);
        for (std::size_t i = 0; i < block; ++i) {
            // With blocks of 64, sample 3 of block 2 is input[131].
            const std::size_t t = b * block + i;
            in[i] = t < input.size() ? input[t] : 0.0f;
        }
        graph.step();
        const float *o = graph.output(out);
        result.insert(result.end(), o, o + out_length);
    }
    return result;
}

// The generator is seeded afresh per call, so equal arguments give equal signals. The sines reach
// at most 0.75 together and the noise 0.05, which keeps samples within about 0.8 of zero.
std::vector<float> test_signal(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> s(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        s[i] = static_cast<float>(0.5 * std::sin(0.031 * t) + 0.25 * std::sin(0.27 * t + 1.0)) + noise(rng);
    }
    return s;
}

} // namespace norvane::test

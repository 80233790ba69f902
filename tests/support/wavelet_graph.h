// Small builders for graphs of DWT and IDWT used across the tests.
#pragma once

#include "engine/graph.h"

#include <vector>

namespace norvane::test {

struct DwtSettings {
    float buffer = 0;
    float hop = 1;
    float window = -1;
    float frame = 0;
    float wavelet = 18; // Haar
};

inline std::vector<Wire> dwt_inputs(const DwtSettings &s, Wire audio) {
    return {Wire::constant(s.buffer), audio, Wire::constant(s.hop), Wire::constant(s.window),
            Wire::constant(0), Wire::constant(s.frame), Wire::constant(s.wavelet)};
}

inline std::vector<Wire> idwt_inputs(Wire chain, const DwtSettings &s) {
    return {chain, Wire::constant(s.window), Wire::constant(s.frame), Wire::constant(s.wavelet)};
}

// Runs `blocks` blocks, feeding `input` (one block_size stretch per block,
// zeros past its end) and collecting output 0 of `out` (block_size samples
// per block at audio rate, one at control rate).
std::vector<float> run_blocks(Graph &graph, SignalId audio, UnitId out, const std::vector<float> &input,
                              std::size_t blocks);

// A graph file of three input channels: channel 0 is analysed, the soft
// threshold follows channel 2 at control rate (so channel 1 is never read
// and the live ports are in_0 and in_2), and the second output is a
// control-rate detector.
inline constexpr const char *threshold_graph = R"({
  "block_size": 64, "buffers": [{"frames": 1024}],
  "units": [
    {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 0]},
    {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": "in:2@control", "first": 1}},
    {"id": "m", "unit": "WT_ModulusSum", "inputs": ["t"]},
    {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, 0]}],
  "outputs": ["y", "m"]})";

// A deterministic test signal: a few partials plus a little noise.
std::vector<float> test_signal(std::size_t length, unsigned seed = 1);

} // namespace norvane::test

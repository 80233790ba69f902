// The work a graph asks for per second of audio, known before it runs: a
// DWT of 2^24 frames at a hop of one sample transforms 16 million values
// for every sample, and would render for hours. Each unit on a chain works
// through its DWT's frame of coefficients every time the DWT writes one,
// which it does at most once a block and at least once a hop.
#pragma once

#include "tools/graph/graph_design.h"

#include <cstddef>
#include <string>

namespace norvane {

struct GraphCost {
    double coefficients_per_second = 0.0; // summed over the units
    int heaviest = -1;                    // position of the costliest DWT's chain, or -1
    int heaviest_coefficients = 0;        // the frame it writes
    int heaviest_hop = 0;                 // every this many samples
};

// The coefficients a graph's units work through per second of audio at
// `sample_rate`. A hop or frame size that is not a constant counts as the
// costliest it could be: one block, the whole buffer.
GraphCost graph_cost(const GraphDesign &graph, double sample_rate);

// More than this is refused unless the caller insists: ten times what a
// bank of a thousand chains of frame 1024 at a quarter hop asks.
constexpr double most_coefficients_per_second = 6e9;

// "5.8e+08 coefficients per second of audio"
std::string cost_text(const GraphCost &cost);

// Throws InputError naming the heaviest chain when the graph asks for more
// than most_coefficients_per_second, unless `force`.
void check_graph_cost(const GraphDesign &graph, double sample_rate, bool force);

} // namespace norvane

// How late each output of a graph runs behind its input. An IDWT gives its
// frames back by overlap-add once a whole frame has passed, so its audio
// leaves frame size - block size samples after it entered the DWT; a chain
// through an IDWT into another DWT adds up. Units that measure or pass on
// a chain run as late as the audio their DWT read.
#pragma once

#include "tools/graph/graph_design.h"

#include <cstddef>
#include <vector>

namespace norvane {

// The latency of every output, in samples, in the order of graph.outputs.
// Throws InputError naming the unit when an IDWT's frame size is not a
// constant, so that its latency cannot be known before running.
std::vector<std::size_t> output_latencies(const GraphDesign &graph);

} // namespace norvane

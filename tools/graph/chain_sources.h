// Which analysis unit's frames each unit of a graph works on, and how big
// those frames are: what the graph's memory and work follow from before
// anything is built.
#pragma once

#include "tools/graph/graph_design.h"

#include <vector>

namespace norvane {

// For each unit in graph order, the position of the DWT whose frames it
// works on: its own for a DWT, that of the unit its input 0 follows for
// the others; -1 when input 0 leads to no DWT.
std::vector<int> chain_sources(const GraphDesign &graph);

// The coefficients of the frames of the DWT at `position`: the frames of
// the buffer its input 0 names, or of the graph's largest buffer when that
// input is not a constant naming one.
int frame_coefficients(const GraphDesign &graph, std::size_t position);

// Frames of the graph's largest buffer (0 without buffers).
int largest_buffer_frames(const GraphDesign &graph);

} // namespace norvane

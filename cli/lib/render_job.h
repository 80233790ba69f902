// One render as the tools run it: build the graph for the input, run it
// over the input and a tail, and on request write a row per block to a CSV
// stream, draw the frames that reach one unit, and show progress.
#pragma once

#include "audio.h"
#include "engine/module.h"
#include "graph_design.h"
#include "image.h"

#include <optional>
#include <ostream>
#include <string>

namespace norvane {

struct RenderRequest {
    std::size_t tail_frames = 0;
    std::ostream *csv = nullptr; // rows: block, time in seconds, output 0 of each output unit
    std::string scalogram_at;    // unit whose incoming frames are drawn; empty for none
    bool progress = false;       // a progress bar on stderr, if it is a terminal
};

struct RenderResult {
    Audio output;
    std::optional<Image> scalogram;
    std::size_t scalogram_frames = 0; // frames drawn
};

// Checks `graph` against `module` and the input's channels, builds and runs
// it. Throws InputError for a graph that does not fit (see check_graph and
// build_graph).
RenderResult render_graph(const GraphDesign &graph, const Module &module, const Audio &input,
                          const RenderRequest &request);

// The unit a scalogram shows when none is named: the first output, which
// for a chain is the unit at its end.
std::string default_scalogram_unit(const GraphDesign &graph);

} // namespace norvane

/*
 * Turns a graph file, JSON text or an inline chain into a handle, and a handle into a design.
 * Files and JSON are parsed once and stored; a chain is stored as text and parsed again on each
 * design_for. The latency of a design is worked out separately, from its outputs.
 */
#include "graph_handle.h"

#include "tools/graph/chain_parser.h"
#include "tools/graph/graph_json.h"
#include "tools/graph/graph_latency.h"
#include "tools/graph/input_error.h"

#include <algorithm>

namespace norvane::python {

GraphHandle GraphHandle::from_file(const std::string &path) {
    GraphHandle handle;
    handle.design_ = load_graph_file(path);
    return handle;
}

GraphHandle GraphHandle::from_json(const std::string &text, const std::string &source) {
    GraphHandle handle;
    handle.design_ = parse_graph_json(text, source);
    return handle;
}

GraphHandle GraphHandle::from_chain(const std::string &text) {
    parse_chain(text, 1);
    GraphHandle handle;
    handle.chain_ = text;
    return handle;
}

// Returns a copy, so a caller may edit it, as checked_design does, without changing the handle.
// For a stored design `channels` has no effect; for a chain, 0 and below count as 1.
GraphDesign GraphHandle::design_for(int channels) const {
    if (design_) return *design_;
    return parse_chain(chain_, std::max(channels, 1));
}

std::size_t graph_latency(const GraphDesign &design) {
    // The library's walk, which every front-end shares: the latest output
    // sets the graph's latency.
    std::size_t latency = 0;
    // Outputs late by 0 and 960 samples give 960; a design without outputs gives 0.
    for (const std::size_t output : output_latencies(design)) latency = std::max(latency, output);
    return latency;
}

} // namespace norvane::python

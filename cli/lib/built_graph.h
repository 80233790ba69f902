// A graph description turned into running units: a world with the graph's
// buffers, the engine's graph, and the host signals that carry the input
// audio. Building is where the module constructs the units, so it is where
// the module can refuse one (a buffer or frame size it does not take).
#pragma once

#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"
#include "graph_design.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

// A host signal fed from a channel of the input audio.
struct ChannelSignal {
    SignalId signal;
    int channel = 0;
    Rate rate = Rate::audio;
};

struct BuiltGraph {
    GraphDesign design;
    std::unique_ptr<World> world;
    std::unique_ptr<Graph> graph;
    std::map<std::string, UnitId> units; // by id
    std::vector<ChannelSignal> signals;
    std::vector<UnitId> outputs; // in the order of design.outputs

    int block_size() const { return world->block_size(); }
};

// Builds `design` (already checked by check_graph) for audio at
// `sample_rate`. The module's console messages reach the message sink as
// they are. Throws InputError naming the unit when the module refuses to
// construct it.
BuiltGraph build_graph(const GraphDesign &design, const Module &module, double sample_rate);

} // namespace norvane

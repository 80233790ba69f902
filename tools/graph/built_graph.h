// A graph description turned into running units: a world with the graph's
// buffers, the engine's graph, and the host signals that carry the input
// audio. Building is where the module constructs the units, so it is where
// the module can refuse one (a buffer or frame size it does not take).
#pragma once

#include "engine/graph.h"
#include "engine/module.h"
#include "engine/world.h"
#include "tools/graph/graph_design.h"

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

// How a graph will run. Live, the graph can change while it plays, so its
// pool is the engine's default size, touched up front for the audio thread.
// Offline, the pool is reserved untouched and, once the units are built,
// confined to what they took plus as much again (at least 1 MiB) for what
// they ask for while running: a small graph starts in milliseconds, and a
// large one is not limited by a default size.
enum class GraphUse { live, offline };

// The region an offline graph's pool reserves; only what is used is ever
// touched.
constexpr std::size_t offline_pool_reserve = std::size_t{256} << 20;

// The pool an offline graph keeps for `built_bytes` used by construction.
std::size_t offline_pool_bytes(std::size_t built_bytes);

// How to build a graph: its use; the threads that run its independent
// parts in each block (GraphOptions::threads; the outputs are the same for
// any number); the pool a live graph reserves and touches (a host running
// many graphs at once sizes it to the graph).
struct BuildOptions {
    GraphUse use = GraphUse::live;
    int threads = 1;
    std::size_t pool_bytes = RtPool::default_bytes;
    // Blocks one Graph::step can run (GraphOptions::run_blocks): run_blocks()
    // and LiveGraph hand out a run of this many blocks at a time.
    int run_blocks = default_run_blocks;
    static constexpr int default_run_blocks = 64;
};

// Builds `design` (already checked by check_graph) for audio at
// `sample_rate`. The module's console messages reach the message sink as
// they are. Throws InputError naming the unit when the module refuses to
// construct it.
BuiltGraph build_graph(const GraphDesign &design, const Module &module, double sample_rate,
                       const BuildOptions &options = {});
inline BuiltGraph build_graph(const GraphDesign &design, const Module &module, double sample_rate, GraphUse use) {
    return build_graph(design, module, sample_rate, BuildOptions{use});
}

} // namespace norvane

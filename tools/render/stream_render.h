// The render loop over streams: reads the input a chunk at a time, runs one
// or more built graphs block by block over it, exactly as a live server
// would, and writes their outputs as they come. Memory does not grow with
// the length of the input, and the in-memory render() is this same loop
// over audio held in memory.
//
// Several graphs ("lanes") can run side by side over one input: that is how
// a graph of one channel runs once per channel of a file. The output has
// the outputs of every lane, lane after lane.
//
// With `align`, each output is moved back by its latency (the samples its
// graph delays it by): the input runs on with silence until every output
// has caught up, and the output has the input's length and timing.
#pragma once

#include "tools/graph/built_graph.h"
#include "tools/render/progress_bar.h"
#include "tools/sound/frame_stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace norvane {

struct Lane {
    BuiltGraph *graph = nullptr;
    // Graph input channel k reads channel channels[k] of the source; -1 (or
    // a k past the end) reads silence.
    std::vector<int> channels;
    // Per output of the graph: the samples it runs late (used by `align`).
    std::vector<std::size_t> latencies;
};

struct StreamOptions {
    std::size_t tail_frames = 0; // rendered after the input, with silent input
    bool align = false;
    // Called after every lane has run block `block` (0, 1, ...).
    std::function<void(std::uint64_t block)> after_block;
    // Counts the frames run, from `progress_base` on, when given.
    ProgressBar *progress = nullptr;
    std::uint64_t progress_base = 0;
    // Lets a source and a sink that allow it be read ahead and written
    // behind in a thread of their own, when there is a second core to run
    // it (see chunk_pump.h). The output is the same either way.
    bool background_io = true;
};

struct StreamTotals {
    std::size_t input_frames = 0;  // read from the source
    std::size_t output_frames = 0; // written: the input's plus the tail
    std::uint64_t blocks = 0;      // run by each lane
};

// Output channels of a run: the outputs of every lane.
int output_channels(const std::vector<Lane> &lanes);

// The lane that runs `graph` over source channels 0, 1, ... as it reads
// them, with no latency to remove.
Lane whole_input_lane(BuiltGraph &graph, int source_channels);

// Runs every lane over `input` (plus the tail) and writes the result to
// `output` (output_channels(lanes) channels). All lanes must share one
// block size. Throws whatever the source or the sink throws.
StreamTotals render_stream(const std::vector<Lane> &lanes, SoundSource &input, SoundSink &output,
                           const StreamOptions &options);

} // namespace norvane

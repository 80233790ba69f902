// The render loop: runs a built graph block by block over input audio,
// exactly as a live server would, and collects the output channels.
#pragma once

#include "tools/sound/audio.h"
#include "tools/graph/built_graph.h"

#include <cstdint>
#include <functional>

namespace norvane {

struct RenderOptions {
    std::size_t tail_frames = 0; // rendered after the input, with silent input
    // Called after each block, with its index (0, 1, ...).
    std::function<void(std::uint64_t block)> after_block;
};

// Blocks needed for `frames` samples at `block_size`.
std::uint64_t blocks_for(std::size_t frames, int block_size);

// Runs the graph over `input` plus the tail. The result has one channel per
// output of the graph and as many frames as the input plus the tail; a
// control-rate output is held over its block.
Audio render(BuiltGraph &graph, const Audio &input, const RenderOptions &options);

} // namespace norvane

// The render loop over audio held by pointer, block by block as the
// command's render runs it (the same run_block, the same padding of the
// last block), writing straight into an interleaved output array.
#pragma once

#include "arrays.h"

#include "tools/graph/built_graph.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace norvane::python {

struct ArrayRenderJob {
    std::vector<const float *> input; // one pointer per channel, `frames` samples each
    const ArrayView *view = nullptr;  // or, when `input` is empty, the array read a block at a time
    std::size_t frames = 0;
    std::size_t total = 0;  // frames rendered: the input, then silence
    std::size_t skip = 0;   // leading output frames dropped (the latency, when aligning)
    float *output = nullptr; // (total - skip) x outputs, interleaved
    // Called after each block with its index.
    std::function<void(std::uint64_t block)> after_block;
};

// Runs with the GIL released: touches no Python object.
void render_into(BuiltGraph &built, const ArrayRenderJob &job);

} // namespace norvane::python

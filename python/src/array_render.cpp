/*
 * Runs a built graph over audio in memory, one block at a time. Each block gathers one pointer per
 * input channel, into the caller's samples where possible and into a zero-padded buffer otherwise,
 * calls run_block, then interleaves the part of the result between `skip` and `total` into the
 * output.
 */
#include "array_render.h"

#include "tools/render/block_stream.h"
#include "tools/render/render.h"

#include <algorithm>

namespace norvane::python {

void render_into(BuiltGraph &built, const ArrayRenderJob &job) {
    const auto block = static_cast<std::size_t>(built.block_size());
    const std::uint64_t blocks = blocks_for(job.total, built.block_size());
    const auto channels = static_cast<std::size_t>(input_channels_read(built));
    const std::size_t outputs = built.outputs.size();
    std::vector<std::vector<float>> padded(channels, std::vector<float>(block));
    std::vector<std::vector<float>> out_block(outputs, std::vector<float>(block));
    std::vector<const float *> in_ptr(channels);
    std::vector<float *> out_ptr(outputs);
    for (std::size_t o = 0; o < outputs; ++o)
        out_ptr[o] = out_block[o].data();
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::size_t start = static_cast<std::size_t>(b) * block;
        for (std::size_t c = 0; c < channels; ++c) {
            if (job.input.empty() && job.view && c < static_cast<std::size_t>(job.view->channels)) {
                // With blocks of 64 and 100 frames, block 1 has 36 samples and block 2 none; the
                // comparison keeps the unsigned subtraction from wrapping.
                const std::size_t have = start < job.frames ? std::min(block, job.frames - start) : 0;
                job.view->read(start, have, static_cast<int>(c), padded[c].data());
                std::fill(padded[c].begin() + static_cast<std::ptrdiff_t>(have), padded[c].end(), 0.0f);
                in_ptr[c] = padded[c].data();
            } else if (c >= job.input.size()) {
                // The graph reads more channels than the input has.
                in_ptr[c] = nullptr;
            } else if (start + block <= job.frames) {
                in_ptr[c] = job.input[c] + start;
            } else {
                const std::size_t have = start < job.frames ? job.frames - start : 0;
                // With nothing left, the offset stays 0 so that no pointer beyond the channel is
                // formed.
                std::copy_n(job.input[c] + (have > 0 ? start : 0), have, padded[c].begin());
                std::fill(padded[c].begin() + static_cast<std::ptrdiff_t>(have), padded[c].end(), 0.0f);
                in_ptr[c] = padded[c].data();
            }
        }
        run_block(built, in_ptr.data(), static_cast<int>(channels), out_ptr.data());
        const std::size_t end = std::min(start + block, job.total);
        // With skip 100 and blocks of 64, block 0 writes nothing and block 1 starts at t = 100,
        // output row 0.
        for (std::size_t t = std::max(start, job.skip); t < end; ++t)
            for (std::size_t o = 0; o < outputs; ++o)
                job.output[(t - job.skip) * outputs + o] = out_block[o][t - start];
        if (job.after_block) job.after_block(b);
    }
}

} // namespace norvane::python

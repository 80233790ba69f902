/*
 * Runs a built graph over the input audio one block at a time and gathers its outputs into one
 * audio channel each. For each block the host signals are filled, the graph is stepped, and the
 * outputs are copied before the next step replaces them. The run covers the input plus a silent
 * tail, and the output is exactly that long even when the last block is only partly used.
 */
#include "render.h"

#include <algorithm>

namespace norvane {

namespace {

// Past the end of the input the signals are filled with zeros, which covers both the rest of a
// partial block and the whole tail. They must be written each time, or the previous block's
// samples would be heard again.
void feed_signals(BuiltGraph &built, const Audio &input, std::size_t start) {
    const auto block = static_cast<std::size_t>(built.block_size());
    const std::size_t frames = input.frames();
    for (const ChannelSignal &signal : built.signals) {
        float *data = built.graph->signal_data(signal.signal);
        const std::vector<float> &channel = input.channels[static_cast<std::size_t>(signal.channel)];
        if (signal.rate == Rate::control) {
            // A control signal carries one value per block, taken from the block's first sample.
            data[0] = start < frames ? channel[start] : 0.0f;
            continue;
        }
        for (std::size_t i = 0; i < block; ++i)
            data[i] = start + i < frames ? channel[start + i] : 0.0f;
    }
}

void collect_outputs(const BuiltGraph &built, Audio &output, std::size_t start) {
    const auto block = static_cast<std::size_t>(built.block_size());
    for (std::size_t o = 0; o < built.outputs.size(); ++o) {
        std::vector<float> &channel = output.channels[o];
        // The last block may overrun the output: with 1000 frames and blocks of 64 it starts at
        // 960 and only 40 samples are copied. `start` must not exceed the channel's size, since
        // the subtraction is unsigned.
        const std::size_t count = std::min(block, channel.size() - start);
        const float *samples = built.graph->output(built.outputs[o]);
        // An output shorter than a block has its first value repeated across the block, so control
        // and audio outputs end up the same length.
        const bool held = built.graph->output_length(built.outputs[o]) < built.block_size();
        for (std::size_t i = 0; i < count; ++i)
            channel[start + i] = held ? samples[0] : samples[i];
    }
}

} // namespace

std::uint64_t blocks_for(std::size_t frames, int block_size) {
    const auto block = static_cast<std::uint64_t>(block_size);
    // Rounds up: 1000 frames in blocks of 64 give 1063 / 64 = 16, and no frames give 0. The block
    // size must be above zero.
    return (frames + block - 1) / block;
}

Audio render(BuiltGraph &built, const Audio &input, const RenderOptions &options) {
    const std::size_t total = input.frames() + options.tail_frames;
    Audio output = silent_audio(input.sample_rate, static_cast<int>(built.outputs.size()), total);
    const auto block = static_cast<std::size_t>(built.block_size());
    const std::uint64_t blocks = blocks_for(total, built.block_size());
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::size_t start = static_cast<std::size_t>(b) * block;
        feed_signals(built, input, start);
        built.graph->step();
        collect_outputs(built, output, start);
        // Called after the step and the copy, so the callback can still read this block's values
        // from the graph.
        if (options.after_block) options.after_block(b);
    }
    return output;
}

} // namespace norvane

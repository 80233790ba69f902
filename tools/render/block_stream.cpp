#include "tools/render/block_stream.h"

#include <algorithm>

namespace norvane {

int input_channels_read(const BuiltGraph &graph) {
    int count = 0;
    for (const ChannelSignal &signal : graph.signals)
        count = std::max(count, signal.channel + 1);
    return count;
}

void run_blocks(BuiltGraph &graph, const float *const *input, int input_count, float *const *output,
                std::size_t blocks) {
    Graph &g = *graph.graph;
    const auto block = static_cast<std::size_t>(graph.block_size());
    const auto most = static_cast<std::size_t>(g.run_blocks());
    for (std::size_t first = 0; first < blocks; first += most) {
        const std::size_t run = std::min(most, blocks - first);
        for (const ChannelSignal &signal : graph.signals) {
            const float *channel = signal.channel < input_count ? input[signal.channel] : nullptr;
            for (std::size_t b = 0; b < run; ++b) {
                float *data = g.signal_data(signal.signal, static_cast<int>(b));
                const float *from = channel ? channel + (first + b) * block : nullptr;
                if (signal.rate == Rate::control)
                    data[0] = from ? from[0] : 0.0f;
                else if (from)
                    std::copy_n(from, block, data);
                else
                    std::fill_n(data, block, 0.0f);
            }
        }
        g.step(static_cast<int>(run));
        for (std::size_t o = 0; o < graph.outputs.size(); ++o) {
            const UnitId unit = graph.outputs[o];
            const bool held = g.output_length(unit) < graph.block_size();
            for (std::size_t b = 0; b < run; ++b) {
                const float *samples = g.output(unit, 0, static_cast<int>(b));
                float *to = output[o] + (first + b) * block;
                if (held)
                    std::fill_n(to, block, samples[0]);
                else
                    std::copy_n(samples, block, to);
            }
        }
    }
}

void run_block(BuiltGraph &graph, const float *const *input, int input_count, float *const *output) {
    run_blocks(graph, input, input_count, output, 1);
}

BlockStream::BlockStream(BuiltGraph &graph) : BlockStream(graph, static_cast<int>(graph.outputs.size()), nullptr, nullptr) {}

BlockStream::BlockStream(BuiltGraph &graph, int outputs, BlockRunner runner, void *context)
    : graph_(graph), block_(graph.block_size()), inputs_(input_channels_read(graph)), outputs_(outputs),
      in_fifo_(static_cast<std::size_t>(inputs_), std::vector<float>(static_cast<std::size_t>(block_))),
      out_fifo_(static_cast<std::size_t>(outputs_), std::vector<float>(static_cast<std::size_t>(block_))),
      in_ptr_(static_cast<std::size_t>(inputs_)), out_ptr_(static_cast<std::size_t>(outputs_)), runner_(runner),
      runner_context_(context) {
    for (std::size_t c = 0; c < in_fifo_.size(); ++c)
        in_ptr_[c] = in_fifo_[c].data();
    for (std::size_t o = 0; o < out_fifo_.size(); ++o)
        out_ptr_[o] = out_fifo_[o].data();
}

void BlockStream::process(const float *const *input, float *const *output, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t room = static_cast<std::size_t>(block_ - fill_);
        const std::size_t count = std::min(room, frames - done);
        const auto at = static_cast<std::size_t>(fill_);
        // The output FIFO holds the last block's results, shifted so that the
        // frame leaving now is the one that left the graph block - 1 frames
        // after its input came in.
        for (int c = 0; c < inputs_; ++c) {
            float *fifo = in_fifo_[static_cast<std::size_t>(c)].data() + at;
            if (input[c])
                std::copy_n(input[c] + done, count, fifo);
            else
                std::fill_n(fifo, count, 0.0f);
        }
        for (int o = 0; o < outputs_; ++o) {
            const float *fifo = out_fifo_[static_cast<std::size_t>(o)].data();
            float *out = output[o] + done;
            // Frame i of this block's collection gives out frame i + 1 of the
            // last block; its frame 0 went out with the last input of the
            // block before.
            // (at + count <= block, so only the block's last frame lies
            // past the kept results: it leaves as 0 and is set below.)
            const std::size_t kept = std::min(count, static_cast<std::size_t>(block_) - at - 1);
            std::copy_n(fifo + at + 1, kept, out);
            std::fill(out + kept, out + count, 0.0f);
        }
        fill_ += static_cast<int>(count);
        done += count;
        if (fill_ == block_) {
            if (runner_)
                runner_(runner_context_, in_ptr_.data(), out_ptr_.data());
            else
                run_block(graph_, in_ptr_.data(), inputs_, out_ptr_.data());
            if (observer_) observer_(observer_context_, graph_, blocks_);
            ++blocks_;
            fill_ = 0;
            // The block's last input frame has just arrived: its first output
            // frame leaves with it.
            for (int o = 0; o < outputs_; ++o)
                output[o][done - 1] = out_fifo_[static_cast<std::size_t>(o)][0];
        }
    }
}

} // namespace norvane

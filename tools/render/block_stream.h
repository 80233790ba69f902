// Runs a built graph over audio that arrives in pieces of any length, as a
// plug-in host or a stream hands it over, while the engine keeps its own
// fixed block size.
//
// Input collects in a one-block FIFO; each time the FIFO fills, the graph
// runs that block and its outputs become the next frames to hand back. So
// every output frame leaves exactly `latency()` = block size - 1 frames after
// the input frame it belongs to, whatever the lengths of the pieces:
//
//   input   | a0 a1 a2 a3 | a4 a5 a6 a7 | ...       (block size 4)
//   output  | 0  0  0  y0 | y1 y2 y3 y4 | ...       (latency 3)
//
// y is exactly what running the graph block by block over the whole input
// gives (render()), delayed by the latency: a stream and a render agree
// sample for sample.
//
// Only the constructor allocates; process() and run_block() allocate
// nothing, take no lock and do no I/O. [audio-thread]
#pragma once

#include "tools/graph/built_graph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {

// Called after each block the graph runs, with its index (0, 1, ...): where
// a host reads control outputs or taps frames. Must be real-time safe when
// the stream runs on an audio thread.
using BlockObserver = void (*)(void *context, const BuiltGraph &graph, std::uint64_t block);

// Runs one block in place of run_block(): for a host that does work of its
// own between the graphs it runs (a frame read and changed between a
// transform and its inverse). Same arguments as run_block's after the
// graph. [audio-thread]
using BlockRunner = void (*)(void *context, const float *const *input, float *const *output);

// The number of input channels a graph reads: one past the highest channel
// any of its inputs names (0 for a graph with no input).
int input_channels_read(const BuiltGraph &graph);

// Runs one engine block: `input[c]` holds block-size frames of channel c
// (nullptr, or a channel the caller has not got, reads as silence), and
// output o is written to `output[o]` (block-size frames; a control-rate
// output is held over the block). [audio-thread]
void run_block(BuiltGraph &graph, const float *const *input, int input_count, float *const *output);

// Runs `blocks` engine blocks as run_block() would one after the other,
// `input[c]` and `output[o]` holding blocks * block-size frames, in runs of
// up to the graph's run_blocks() (Graph::step(n)): the same outputs, with
// one hand-out to the worker threads a run rather than one a block.
// [audio-thread]
void run_blocks(BuiltGraph &graph, const float *const *input, int input_count, float *const *output,
                std::size_t blocks);

class BlockStream {
public:
    // `graph` must outlive the stream. The stream reads the channels the
    // graph reads and writes one channel per graph output.
    explicit BlockStream(BuiltGraph &graph);
    // The same FIFO around `runner`, which reads the channels `graph` reads
    // and writes `outputs` channels.
    BlockStream(BuiltGraph &graph, int outputs, BlockRunner runner, void *context);

    int input_channels() const { return inputs_; }
    int output_channels() const { return outputs_; }
    int block_size() const { return block_; }
    std::size_t latency() const { return static_cast<std::size_t>(block_ - 1); }
    std::uint64_t blocks_run() const { return blocks_; }

    void set_observer(BlockObserver observer, void *context) {
        observer_ = observer;
        observer_context_ = context;
    }

    // Takes `frames` frames of each of input_channels() channels (`input[c]`,
    // nullptr for silence) and writes as many frames of each of
    // output_channels() channels to `output[o]`. [audio-thread]
    void process(const float *const *input, float *const *output, std::size_t frames);

private:
    BuiltGraph &graph_;
    int block_;
    int inputs_;
    int outputs_;
    int fill_ = 0; // frames collected in the current block
    std::vector<std::vector<float>> in_fifo_;
    std::vector<std::vector<float>> out_fifo_;
    std::vector<const float *> in_ptr_;
    std::vector<float *> out_ptr_;
    std::uint64_t blocks_ = 0;
    BlockObserver observer_ = nullptr;
    void *observer_context_ = nullptr;
    BlockRunner runner_ = nullptr;
    void *runner_context_ = nullptr;
};

} // namespace norvane

// One render as the tools run it: build the graph for the input (once per
// channel, if asked), run it over the input and a tail, and on request
// write a row per block to a CSV stream, draw the frames that reach one
// unit, and show progress. The input and output are streams, so a render
// of any length runs in the same memory; render_graph() does the same over
// audio in memory.
#pragma once

#include "tools/sound/audio.h"
#include "tools/graph/built_graph.h"
#include "tools/render/channel_plan.h"
#include "engine/module.h"
#include "tools/graph/graph_design.h"
#include "tools/analysis/image.h"
#include "tools/sound/frame_stream.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace norvane {

struct RenderRequest {
    std::size_t tail_frames = 0;
    std::ostream *csv = nullptr; // rows: block, time in seconds, output 0 of each output unit
    std::string scalogram_at;    // unit whose incoming frames are drawn; empty for none
    bool progress = false;       // a progress bar on stderr, if it is a terminal
    bool align = false;          // remove each output's latency (see stream_render.h)
    ChannelChoice channels;      // what to do with channels the graph does not read
    int threads = 1;             // that run each graph's independent parts (GraphOptions::threads)
};

struct RenderResult {
    Audio output; // render_graph() only; a streamed render wrote it to its sink
    std::size_t frames = 0;
    std::optional<Image> scalogram;
    std::size_t scalogram_frames = 0; // frames drawn
};

// A render checked and built, ready to run over its input.
class RenderJob {
public:
    // Checks `graph` against `module` and the input's files (their names
    // appear in messages), and builds it. Throws InputError for a graph
    // that does not fit (see check_graph, build_graph and plan_channels).
    RenderJob(const GraphDesign &graph, const Module &module, const std::vector<InputPart> &parts,
              double sample_rate, const RenderRequest &request);
    ~RenderJob();
    RenderJob(const RenderJob &) = delete;
    RenderJob &operator=(const RenderJob &) = delete;

    // Channels of the output: the graph's outputs, for every run of it.
    int output_channels() const;
    // Samples the longest output is moved back by under `align` (0 without).
    std::size_t alignment() const;

    // Runs over `input` (the parts' channels side by side) into `output`.
    // A scalogram needs the input's length in advance; throws InputError
    // when the source does not know it.
    RenderResult run(SoundSource &input, SoundSink &output);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole render over audio in memory, through the same loop.
RenderResult render_graph(const GraphDesign &graph, const Module &module, const Audio &input,
                          const RenderRequest &request);

// The unit a scalogram shows when none is named: the first output, which
// for a chain is the unit at its end.
std::string default_scalogram_unit(const GraphDesign &graph);

} // namespace norvane

/*
 * Carries one render from a graph design to output samples and, on request, a CSV table and a
 * picture. The constructor checks the design, builds it once, asks that build which channels it
 * reads, then builds a copy for each further run in the channel plan and makes one lane per run.
 * run() hands the lanes to render_stream() and hooks the CSV rows and the frame drawing into its
 * callback after each block. render_graph() wraps the same job around audio held in memory.
 */
#include "tools/analysis/render_job.h"

#include "tools/sound/audio_stream.h"
#include "tools/render/block_stream.h"
#include "tools/analysis/frame_tap.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_latency.h"
#include "tools/graph/input_error.h"
#include "tools/render/progress_bar.h"
#include "tools/analysis/scalogram.h"
#include "tools/render/stream_render.h"

#include <algorithm>
#include <cstdio>

namespace norvane {

struct RenderJob::State {
    GraphDesign design;
    RenderRequest request;
    double sample_rate = 48000.0;
    std::vector<BuiltGraph> graphs; // one per run of the graph
    // Each lane holds the address of an element of `graphs`, so that vector must not grow or be
    // reordered once a lane exists.
    std::vector<Lane> lanes;
};

namespace {

// With several runs of the graph, column "y" of run c is "y.c" (from 1).
void write_csv_header(std::ostream &csv, const GraphDesign &graph, std::size_t runs) {
    csv << "block,time";
    for (std::size_t run = 0; run < runs; ++run)
        for (const std::string &id : graph.outputs)
            csv << ',' << id << (runs > 1 ? "." + std::to_string(run + 1) : std::string());
    csv << '\n';
}

// Values follow the header's order: runs outside, outputs inside. The runs are built from one
// design at one rate, so the first graph's clock serves for all. Block 750 of 64 samples at 48000
// Hz starts its row with 750,1.000000.
void write_csv_row(std::ostream &csv, const std::vector<BuiltGraph> &graphs, std::uint64_t block) {
    char text[64];
    const BuiltGraph &first = graphs.front();
    const double time = static_cast<double>(block) * first.block_size() / first.world->sample_rate();
    std::snprintf(text, sizeof text, "%llu,%.6f", static_cast<unsigned long long>(block), time);
    csv << text;
    for (const BuiltGraph &built : graphs)
        for (const UnitId id : built.outputs) {
            std::snprintf(text, sizeof text, ",%.9g", static_cast<double>(built.graph->output(id)[0]));
            csv << text;
        }
    csv << '\n';
}

int total_channels(const std::vector<InputPart> &parts) {
    int total = 0;
    for (const InputPart &part : parts)
        total += part.channels;
    return total;
}

} // namespace

RenderJob::RenderJob(const GraphDesign &graph, const Module &module, const std::vector<InputPart> &parts,
                     double sample_rate, const RenderRequest &request)
    : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.design = graph;
    s.request = request;
    s.sample_rate = sample_rate;
    const bool one_run = request.channels.use == ChannelUse::as_read;
    // With `as_read` one graph takes the channels of all parts side by side, so it is checked
    // against their sum; for other choices it is checked against a single channel.
    check_graph(graph, module, one_run ? total_channels(parts) : 1);
    const std::vector<std::size_t> latencies =
        request.align ? output_latencies(graph) : std::vector<std::size_t>(graph.outputs.size(), 0);
    // The first build tells how many channels the graph reads.
    s.graphs.push_back(build_graph(graph, module, sample_rate, BuildOptions{GraphUse::offline, request.threads}));
    const std::vector<std::vector<int>> plan = plan_channels(input_channels_read(s.graphs[0]), parts, request.channels);
    // The first build serves as the first run, so a plan of three runs adds two more.
    while (s.graphs.size() < plan.size())
        s.graphs.push_back(build_graph(graph, module, sample_rate, BuildOptions{GraphUse::offline, request.threads}));
    for (std::size_t run = 0; run < plan.size(); ++run)
        s.lanes.push_back({&s.graphs[run], plan[run], latencies});
}

RenderJob::~RenderJob() = default;

int RenderJob::output_channels() const { return norvane::output_channels(state_->lanes); }

std::size_t RenderJob::alignment() const {
    std::size_t most = 0;
    for (const Lane &lane : state_->lanes)
        for (const std::size_t latency : lane.latencies)
            most = std::max(most, latency);
    return most;
}

RenderResult RenderJob::run(SoundSource &input, SoundSink &output) {
    State &s = *state_;
    const RenderRequest &request = s.request;
    const std::optional<std::size_t> length = input.length();

    std::unique_ptr<FrameTap> tap;
    std::unique_ptr<Scalogram> scalogram;
    if (!request.scalogram_at.empty()) {
        if (!length) throw InputError("--scalogram: the input's length is not known in advance (a pipe); give a file");
        // The tap sits on the first run's graph only, so with several runs the picture shows that
        // one.
        tap = std::make_unique<FrameTap>(s.graphs[0], request.scalogram_at);
        ScalogramLayout layout;
        layout.sample_rate = s.sample_rate;
        layout.block_size = s.design.block_size;
        layout.timing = frame_timing(s.design, request.scalogram_at);
        layout.total_frames = *length + request.tail_frames;
        scalogram = std::make_unique<Scalogram>(layout);
    }
    if (request.csv) write_csv_header(*request.csv, s.design, s.graphs.size());

    // An unknown length is passed on as 0. A known one also counts the samples by which aligned
    // outputs are moved back: 48000 of input, 4800 of tail and 192 of alignment give 52992.
    const std::uint64_t total = length ? *length + request.tail_frames + alignment() : 0;
    ProgressBar progress(total, s.sample_rate, "s", request.progress);
    StreamOptions options;
    options.tail_frames = request.tail_frames;
    options.align = request.align;
    // The stream gets a pointer to the bar, and the callback below captures locals by reference,
    // so all of them must outlive render_stream().
    options.progress = &progress;
    // Only when there is something to do after each block: without it the
    // stream runs the graphs in runs of several blocks.
    if (request.csv || tap)
        options.after_block = [&](std::uint64_t block) {
            if (request.csv) write_csv_row(*request.csv, s.graphs, block);
            // An empty frame means there is none to draw for this block.
            if (tap)
                if (const auto frame = tap->take_frame(); !frame.empty()) scalogram->add_frame(block, frame);
        };

    const StreamTotals totals = render_stream(s.lanes, input, output, options);
    RenderResult result;
    result.frames = totals.output_frames;
    if (scalogram) {
        result.scalogram = scalogram->draw();
        result.scalogram_frames = scalogram->frames_added();
    }
    return result;
}

RenderResult render_graph(const GraphDesign &graph, const Module &module, const Audio &input,
                          const RenderRequest &request) {
    RenderJob job(graph, module, {{"the input", input.channel_count()}}, input.sample_rate, request);
    Audio output = silent_audio(input.sample_rate, job.output_channels(), 0);
    AudioSource source(input);
    AudioSink sink(output, input.frames() + request.tail_frames);
    RenderResult result = job.run(source, sink);
    result.output = std::move(output);
    return result;
}

// A graph without outputs gives an empty id, which a RenderRequest takes as no scalogram.
std::string default_scalogram_unit(const GraphDesign &graph) {
    return graph.outputs.empty() ? std::string() : graph.outputs[0];
}

} // namespace norvane

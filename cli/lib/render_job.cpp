/*
 * Carries out one whole render request: checks the graph, builds it, renders it and returns the
 * audio, with a scalogram and CSV rows if asked for. The extras hang on the renderer's after_block
 * callback, which reads the graph's current outputs after each step. The scalogram collects frames
 * during the run and is drawn once rendering has ended.
 */
#include "render_job.h"

#include "built_graph.h"
#include "frame_tap.h"
#include "graph_check.h"
#include "progress_bar.h"
#include "render.h"
#include "scalogram.h"

#include <cstdio>
#include <memory>

namespace norvane {

namespace {

// The columns follow graph.outputs, the same order in which build_graph fills built.outputs, so
// headings and row values match.
void write_csv_header(std::ostream &csv, const GraphDesign &graph) {
    csv << "block,time";
    for (const std::string &id : graph.outputs)
        csv << ',' << id;
    csv << '\n';
}

// Writes the first sample of each output only. The time is that of the block's start: block 100 of
// 64 samples at 48000 Hz gives 0.133333.
void write_csv_row(std::ostream &csv, const BuiltGraph &built, std::uint64_t block) {
    char text[64];
    const double time = static_cast<double>(block) * built.block_size() / built.world->sample_rate();
    std::snprintf(text, sizeof text, "%llu,%.6f", static_cast<unsigned long long>(block), time);
    csv << text;
    for (const UnitId id : built.outputs) {
        // Nine significant digits are enough to read the same float back.
        std::snprintf(text, sizeof text, ",%.9g", static_cast<double>(built.graph->output(id)[0]));
        csv << text;
    }
    csv << '\n';
}

} // namespace

std::string default_scalogram_unit(const GraphDesign &graph) {
    return graph.outputs.empty() ? std::string() : graph.outputs[0];
}

RenderResult render_graph(const GraphDesign &graph, const Module &module, const Audio &input,
                          const RenderRequest &request) {
    // Has to come before build_graph, which expects a checked design.
    check_graph(graph, module, input.channel_count());
    BuiltGraph built = build_graph(graph, module, input.sample_rate);
    // Must equal the length that render works out from the same tail, or the progress bar and the
    // scalogram would assume a different length from the one rendered.
    const std::size_t total = input.frames() + request.tail_frames;

    std::unique_ptr<FrameTap> tap;
    std::unique_ptr<Scalogram> scalogram;
    // The tap and the scalogram are created together, so the callback needs to test only the tap
    // before using both.
    if (!request.scalogram_at.empty()) {
        tap = std::make_unique<FrameTap>(built, request.scalogram_at);
        ScalogramLayout layout;
        layout.sample_rate = input.sample_rate;
        layout.block_size = graph.block_size;
        layout.timing = frame_timing(graph, request.scalogram_at);
        layout.total_frames = total;
        scalogram = std::make_unique<Scalogram>(layout);
    }
    if (request.csv) write_csv_header(*request.csv, graph);

    const std::uint64_t blocks = blocks_for(total, graph.block_size);
    ProgressBar progress(blocks, graph.block_size / input.sample_rate, request.progress);
    RenderOptions options;
    options.tail_frames = request.tail_frames;
    // Captures locals by reference, which holds because render calls it only while this function
    // is running.
    options.after_block = [&](std::uint64_t block) {
        if (request.csv) write_csv_row(*request.csv, built, block);
        // Not every block completes a frame; an empty result is skipped, and a frame is stored
        // with the block in which it was taken.
        if (tap)
            if (const auto frame = tap->take_frame(); !frame.empty()) scalogram->add_frame(block, frame);
        progress.update(block);
    };

    RenderResult result;
    result.output = render(built, input, options);
    // Without a scalogram request these two fields keep their default values.
    if (scalogram) {
        result.scalogram = scalogram->draw();
        result.scalogram_frames = scalogram->frames_added();
    }
    return result;
}

} // namespace norvane

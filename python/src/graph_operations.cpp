// Rendering a graph over an array, and the frames reaching one of its units.
#include "arrays.h"
#include "array_render.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"
#include "tools/render/channel_plan.h"
#include "tools/analysis/frame_tap.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_warnings.h"
#include "tools/render/render.h"
#include "tools/analysis/scalogram.h"

#include <pybind11/stl.h>


namespace norvane::python {

namespace {

// The design is this call's own copy, so replacing its outputs leaves the handle as it was. The
// replacement comes before check_graph, so that the outputs the caller asked for are the ones
// checked, and the memory check comes last, on a graph already found valid.
GraphDesign checked_design(const GraphHandle &graph, const InputAudio &input,
                           const std::optional<std::vector<std::string>> &outputs, std::uint64_t max_memory) {
    GraphDesign design = graph.design_for(input.channel_count());
    if (outputs) design.outputs = *outputs;
    check_graph(design, loaded_module(), input.channel_count());
    check_graph_memory(design, max_memory);
    return design;
}

} // namespace

// The plan is discarded: the call is there for the exception it throws when the channels do not
// fit. It needs the built graph, so it can only run after build_graph.
void check_channels_read(const BuiltGraph &built, int channels) {
    plan_channels(input_channels_read(built), {InputPart{"x", channels}}, ChannelChoice{});
}

// Follows the order of design.units, as unit_ids does in the bindings, so for the same channel
// count the two lists pair up item by item.
std::vector<std::string> unit_kinds(const GraphHandle &graph, int channels) {
    std::vector<std::string> kinds;
    for (const UnitDesign &unit : graph.design_for(channels).units) kinds.push_back(unit.unit);
    return kinds;
}

std::vector<std::string> graph_warnings(const GraphHandle &graph) { return mapped_input_warnings(graph.design_for(1)); }

std::size_t latency_of(const GraphHandle &graph, int channels) { return graph_latency(graph.design_for(channels)); }

// Everything that touches Python happens outside the lambda: the output array is allocated before
// the GIL is released and the control values are wrapped after it is back. In between, the render
// writes through a raw pointer into `audio`, which this function keeps alive.
py::object render_graph_array(const GraphHandle &graph, const py::handle &x, double sample_rate, bool align,
                              const std::optional<std::vector<std::string>> &outputs, bool control,
                              std::uint64_t max_memory) {
    check_sample_rate(sample_rate);
    InputAudio input = input_audio(x, "x", false); // read a block at a time unless in place
    const GraphDesign design = checked_design(graph, input, outputs, max_memory);
    // With align, the run is longer by the latency and the same number of samples is skipped at
    // the start. For 1000 frames and a latency of 960, total is 1960 and skip 960, which leaves
    // 1000 frames, the length of the output array.
    const std::size_t latency = align ? graph_latency(design) : 0;
    py::array_t<float> audio = output_array(input.frames, design.outputs.size(), input.one_dimensional);
    const std::size_t blocks = static_cast<std::size_t>(blocks_for(input.frames + latency, design.block_size));
    // One row per unit when control values are wanted, otherwise no rows at all, so the reserve
    // loop below has nothing to do.
    std::vector<std::vector<float>> per_block(control ? design.units.size() : 0);

    ArrayRenderJob job;
    // Empty when the array could not be read in place; the view set on the next line then gives
    // access to the samples.
    job.input = input.channels;
    job.view = &input.view;
    job.frames = input.frames;
    job.total = input.frames + latency;
    job.skip = latency;
    job.output = audio.mutable_data();
    CallWatch watch;
    without_gil([&] {
        BuiltGraph built = build_graph(design, loaded_module(), sample_rate, GraphUse::offline);
        check_channels_read(built, input.channel_count());
        std::vector<UnitId> ids;
        // Keeps the order of design.units, so index u means the same unit in ids, in per_block and
        // in the dictionary built at the end.
        for (const UnitDesign &unit : design.units) ids.push_back(built.units.at(unit.id));
        for (std::vector<float> &values : per_block) values.reserve(blocks);
        // Runs once per block and records the first value of each unit's output, so a unit whose
        // output changes within a block is sampled at the block's start. The hook refers to
        // `built`, which is gone once the lambda returns, while `job` lives on: it must not be
        // called after that.
        job.after_block = [&](std::uint64_t) {
            if (control)
                for (std::size_t u = 0; u < ids.size(); ++u) per_block[u].push_back(built.graph->output(ids[u])[0]);
            watch.check();
        };
        render_into(built, job);
    });
    if (!control) return audio;
    py::dict values;
    for (std::size_t u = 0; u < design.units.size(); ++u)
        values[py::str(design.units[u].id)] = py::array_t<float>(static_cast<py::ssize_t>(per_block[u].size()),
                                                                   per_block[u].data());
    return py::make_tuple(audio, values);
}

// Runs the whole graph for the sake of the frames reaching one unit: the audio goes into a scratch
// buffer and is dropped, while the hook collects frames after each block.
py::tuple scalogram_frames(const GraphHandle &graph, const py::handle &x, double sample_rate,
                           const std::string &unit, std::uint64_t max_memory) {
    check_sample_rate(sample_rate);
    // Converted copies are allowed here, unlike in render_graph_array, because this job gets no
    // view and reads through the channel pointers alone.
    InputAudio input = input_audio(x, "x");
    const GraphDesign design = checked_design(graph, input, std::nullopt, max_memory);
    const FrameTiming timing = frame_timing(design, unit);
    std::vector<float> frames;
    std::vector<double> starts;
    std::size_t length = 0;
    CallWatch watch;
    without_gil([&] {
        std::vector<float> discard(input.frames * design.outputs.size());
        ArrayRenderJob job;
        job.input = input.channels;
        job.frames = input.frames;
        // No latency is added, since the output is not kept and the start times are counted from
        // the input's first sample.
        job.total = input.frames;
        job.output = discard.data();
        BuiltGraph built = build_graph(design, loaded_module(), sample_rate, GraphUse::offline);
        check_channels_read(built, input.channel_count());
        FrameTap tap(built, unit);
        job.after_block = [&](std::uint64_t block) {
            // Checked before the early return, so that blocks which complete no frame still notice
            // Ctrl-C.
            watch.check();
            const auto frame = tap.take_frame();
            if (frame.empty()) return;
            if (length == 0) length = frame.size();
            // Rows are as long as the first frame; a chain that moves to a
            // buffer of another size mid-way is cut or padded to it.
            const std::size_t used = std::min(length, frame.size());
            // With a length of 1024, a frame of 512 is copied whole and followed by 512 zeros,
            // while one of 2048 gives its first 1024 values. Each row thus adds exactly `length`
            // values to the flat vector.
            frames.insert(frames.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(used));
            frames.resize(frames.size() + (length - used), 0.0f);
            // The block's end in samples, less the frame size, is where the frame began. With
            // blocks of 64 and frames of 1024, a frame taken after block 15 ends at 16 * 64 = 1024
            // and starts at 0 s. One taken earlier gets a negative start.
            const double end = static_cast<double>((block + 1) * static_cast<std::uint64_t>(design.block_size));
            starts.push_back((end - timing.frame_size) / sample_rate);
        };
        render_into(built, job);
    });
    // The flat vector holds starts.size() rows of `length` values, matching the array's row-major
    // layout, so one copy fills it. If no frame arrived, both sizes are 0 and the result is an
    // empty (0, 0) array.
    py::array_t<float> rows({static_cast<py::ssize_t>(starts.size()), static_cast<py::ssize_t>(length)});
    std::copy(frames.begin(), frames.end(), rows.mutable_data());
    return py::make_tuple(rows, py::array_t<double>(static_cast<py::ssize_t>(starts.size()), starts.data()));
}

} // namespace norvane::python

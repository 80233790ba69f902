// Coefficient frames of the caller's own back into audio, through the units
// of a graph: the graph runs over silence, and each frame that reaches the
// chosen unit (an IDWT) is replaced by the next row given.
#include "arrays.h"
#include "array_render.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/analysis/frame_tap.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"
#include "tools/render/render.h"

namespace norvane::python {

py::array resynthesise_frames(const GraphHandle &graph, const py::handle &frames, double sample_rate,
                              const std::string &unit, std::size_t total, std::size_t skip,
                              std::uint64_t max_memory) {
    check_sample_rate(sample_rate);
    const auto rows = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(frames);
    if (!rows || rows.ndim() != 2)
        throw InputError("frames must be a 2-D array, one row of coefficients per frame (as analyse gives them)");
    GraphDesign design = graph.design_for(1);
    check_graph(design, loaded_module(), 1);
    check_graph_memory(design, max_memory);
    if (skip > total) skip = total;
    py::array_t<float> audio = output_array(total - skip, design.outputs.size(), true);
    const std::vector<float> silence(total, 0.0f);
    ArrayRenderJob job;
    job.input = {silence.data()};
    job.frames = total;
    job.total = total;
    job.skip = skip;
    job.output = audio.mutable_data();
    const float *data = rows.data();
    const auto count = static_cast<std::size_t>(rows.shape(0));
    const auto length = static_cast<std::size_t>(rows.shape(1));
    CallWatch watch;
    without_gil([&] {
        BuiltGraph built = build_graph(design, loaded_module(), sample_rate, GraphUse::offline);
        check_channels_read(built, 1);
        FrameTap tap(built, unit);
        tap.replace_frames(data, count, length);
        job.after_block = [&](std::uint64_t) { watch.check(); };
        render_into(built, job);
    });
    return audio;
}

} // namespace norvane::python

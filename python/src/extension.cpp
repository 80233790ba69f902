// norvane._core: the compiled half of the `norvane` package. The Python
// half (norvane/__init__.py) gives these functions their final shape:
// keyword defaults, result objects, dicts as graphs.
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"
#include "stream_handle.h"

#include "tools/graph/input_error.h"
#include "tools/analysis/scalogram.h"

#include <pybind11/stl.h>

#include <filesystem>
#include <unistd.h>

namespace py = pybind11;
using namespace norvane;
using namespace norvane::python;

namespace {

// InputError is the user's input (exit status 2 in the command):
// ValueError. A file that cannot be opened, and every other failure of the
// tools (a module that is missing, a file that cannot be written): OSError.
void translate(std::exception_ptr error) {
    // The first matching clause wins, so FileError has to stay ahead of InputError, and both ahead
    // of Error, for the more specific type to decide. An exception of another type leaves this
    // function, and pybind11 offers it to the next registered translator.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const FileError &e) {
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const InputError &e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const Error &e) {
        PyErr_SetString(PyExc_OSError, e.what());
    }
}

// Looks at the path only after loading has failed, so a good file costs no extra check. A path
// that is no readable regular file raises OSError; a readable file with a bad graph in it keeps
// its original InputError, rethrown unchanged, and raises ValueError.
GraphHandle graph_from_file(const std::string &path) {
    try {
        return GraphHandle::from_file(path);
    } catch (const InputError &e) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0)
            throw FileError(e.what());
        throw;
    }
}

} // namespace

// The name _core must match the file name of the built extension, since Python looks up the init
// function by it. The body runs once, at import, with the GIL held.
PYBIND11_MODULE(_core, m) {
    m.doc() = "The wavelet module's units over NumPy arrays (the compiled core of the norvane package).";
    m.attr("__version__") = NORVANE_VERSION; // the command's `norvane --version`
    py::register_exception_translator(translate);
    // Has to come before any call can construct a CallWatch, which compares its thread with the
    // main thread's identity stored here.
    install_call_guard(m);

    // No constructor is bound, so Python obtains a handle through one of the three static
    // functions. The methods that take `channels` lay out an inline chain for that count, and so
    // their answers can change with it.
    py::class_<GraphHandle>(m, "GraphHandle", "A parsed graph: a graph file, a dict, or an inline chain.")
        .def_static("from_file", &graph_from_file, py::arg("path"))
        .def_static("from_json", &GraphHandle::from_json, py::arg("text"), py::arg("source"))
        .def_static("from_chain", &GraphHandle::from_chain, py::arg("text"))
        .def_property_readonly("is_chain", &GraphHandle::is_chain)
        .def_property_readonly("chain", &GraphHandle::chain)
        .def("latency", &latency_of, py::arg("channels") = 1)
        .def("unit_ids",
             [](const GraphHandle &g, int channels) {
                 std::vector<std::string> ids;
                 // design_for returns a temporary; binding the loop's range to its member `units`
                 // keeps the whole design alive until the loop ends. Calling a function on the
                 // temporary that returned a reference would not.
                 for (const UnitDesign &unit : g.design_for(channels).units) ids.push_back(unit.id);
                 return ids;
             },
             py::arg("channels") = 1)
        .def("output_ids", [](const GraphHandle &g, int channels) { return g.design_for(channels).outputs; },
             py::arg("channels") = 1)
        .def("block_size", [](const GraphHandle &g) { return g.design_for(1).block_size; })
        .def("unit_kinds", &unit_kinds, py::arg("channels") = 1)
        .def("frame_timing",
             [](const GraphHandle &g, const std::string &unit) {
                 // Uses the layout for one channel, so for a chain `unit` must be an id that
                 // exists in that layout.
                 const FrameTiming timing = frame_timing(g.design_for(1), unit);
                 return py::make_tuple(timing.frame_size, timing.hop);
             },
             py::arg("unit"));

    // align, outputs and control have no default here: the Python half supplies them, and a direct
    // caller of _core must pass all three.
    m.def("render", &render_graph_array, py::arg("graph"), py::arg("x"), py::arg("sample_rate"), py::arg("align"),
          py::arg("outputs"), py::arg("control"), py::arg("max_memory") = 0);
    m.def("scalogram", &scalogram_frames, py::arg("graph"), py::arg("x"), py::arg("sample_rate"), py::arg("unit"),
          py::arg("max_memory") = 0);
    m.def("graph_warnings", &graph_warnings, py::arg("graph"));
    m.def("resynthesise", &resynthesise_frames, py::arg("graph"), py::arg("frames"), py::arg("sample_rate"),
          py::arg("unit"), py::arg("total"), py::arg("skip"), py::arg("max_memory") = 0);
    // The lambda gathers the loose arguments into DenoiseArguments by position. Its order, the
    // struct's field order and the py::arg list below must agree: swapping two neighbours of one
    // type, such as align and fixed, would still compile and quietly exchange their meaning.
    m.def(
        "denoise",
        [](const py::handle &x, double sample_rate, float strength, const py::object &wavelet, int frame, float hop,
           bool align, bool fixed, int smooth, float blend, bool causal, double causal_span, bool gate, const py::object &profile,
           const std::optional<std::pair<double, double>> &profile_from) {
            // profile and profile_from travel beside the settings, not in them. With
            // pybind11/stl.h included, None for profile_from arrives as an empty optional.
            return denoise_array(x, sample_rate,
                                 DenoiseArguments{strength, wavelet, frame, hop, align, fixed, smooth, blend, causal,
                                                  causal_span, gate},
                                 profile, profile_from);
        },
        py::arg("x"), py::arg("sample_rate"), py::arg("strength"), py::arg("wavelet"), py::arg("frame"),
        py::arg("hop"), py::arg("align"), py::arg("fixed"), py::arg("smooth"), py::arg("blend"), py::arg("causal"),
        py::arg("causal_span"), py::arg("gate"), py::arg("profile"), py::arg("profile_from"));
    m.def("onsets", &onset_times, py::arg("x"), py::arg("sample_rate"), py::arg("threshold"), py::arg("gap"),
          py::arg("frame"), py::arg("hop"), py::arg("wavelet"), py::arg("threads") = 0);
    m.def("units", &unit_list);
    m.def("defaults", &default_settings);
    m.def("wavelet_names", &wavelet_names);
    m.def("read", &read_sound, py::arg("path"));
    // `like` takes a (major, subtype) pair, the last item of what `read` returns, so a caller can
    // hand a file's format straight on. The return value is the list of warning texts.
    m.def("write", &write_sound, py::arg("path"), py::arg("x"), py::arg("sample_rate"), py::arg("type") = "",
          py::arg("bits") = "", py::arg("like") = std::pair<int, int>{0, 0});
    m.def("wavelet_kind", &wavelet_kind, py::arg("wavelet"));
    // A lambda, so the module is asked for its path when Python calls the function and not while
    // the extension is being imported.
    m.def("module_path", [] { return loaded_module().path(); });
    // Spelled out in full because both norvane and norvane::python are opened above; this names
    // one function whatever else is in sight.
    m.def("module_search_paths", &norvane::python::module_search_paths);

    // Here latency and block_size are properties, whereas on GraphHandle they are methods:
    // stream.block_size, but graph.block_size(). The properties are read-only; the binding for
    // changing an input of a running graph is `set`.
    py::class_<StreamHandle>(m, "StreamHandle", "A graph running over blocks of any length.")
        .def(py::init<const GraphHandle &, double, int, std::uint64_t>(), py::arg("graph"), py::arg("sample_rate"),
             py::arg("channels"), py::arg("max_memory") = 0)
        .def("process", &StreamHandle::process, py::arg("block"))
        .def("set", &StreamHandle::set, py::arg("unit_id"), py::arg("input"), py::arg("value"))
        .def("get", &StreamHandle::get, py::arg("unit_id"))
        .def_property_readonly("latency", &StreamHandle::latency)
        .def_property_readonly("graph_latency", &StreamHandle::graph_latency)
        .def_property_readonly("block_size", &StreamHandle::block_size)
        .def_property_readonly("channels", &StreamHandle::channels)
        .def_property_readonly("outputs", &StreamHandle::outputs)
        .def_property_readonly("blocks_run", &StreamHandle::blocks_run)
        .def_property_readonly("closed", &StreamHandle::closed);
}

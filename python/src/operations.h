// What the extension offers Python, as plain functions over pybind11
// objects; extension.cpp binds them with their docstrings. Each converts
// its arrays with the GIL held, then releases it while audio is processed.
#pragma once

#include "graph_handle.h"

#include "tools/graph/built_graph.h"

#include "engine/error.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace norvane::python {

namespace py = pybind11;

// A file the caller named cannot be opened or read: OSError in Python.
class FileError : public Error {
public:
    explicit FileError(const std::string &what) : Error(what) {}
};

// g.render(): the audio of the graph's outputs (or of `outputs`, unit
// ids); with `control`, a dict as well: every unit's output per block.
// Returns the array, or (array, dict) with `control`.
py::object render_graph_array(const GraphHandle &graph, const py::handle &x, double sample_rate, bool align,
                              const std::optional<std::vector<std::string>> &outputs, bool control,
                              std::uint64_t max_memory);

// Throws InputError, as the command does, when the graph leaves some of
// `channels` input channels unread.
void check_channels_read(const BuiltGraph &built, int channels);

// The latency g.render(align=True) removes, for audio of `channels`.
std::size_t latency_of(const GraphHandle &graph, int channels);

// The frames that reach `unit`, one row each, and the time in seconds of
// each frame's first sample in the input.
py::tuple scalogram_frames(const GraphHandle &graph, const py::handle &x, double sample_rate,
                           const std::string &unit, std::uint64_t max_memory);

// Audio from coefficient frames of the caller's: the graph (one channel)
// over `total` samples of silence, each frame reaching `unit` replaced by
// the next row of `frames`; the first `skip` samples dropped.
py::array resynthesise_frames(const GraphHandle &graph, const py::handle &frames, double sample_rate,
                              const std::string &unit, std::size_t total, std::size_t skip,
                              std::uint64_t max_memory);

// The kind of each unit (DWT, IDWT, ...), in the order of unit_ids.
std::vector<std::string> unit_kinds(const GraphHandle &graph, int channels);

// The lines the command warns with for constant inputs that the units read
// by their own rules (a wavelet kind out of range, a window kind unknown).
std::vector<std::string> graph_warnings(const GraphHandle &graph);

// A file that is missing or cannot be read is an OSError in Python; one
// that is there but holds no usable audio stays a ValueError.
bool unreadable(const std::string &path);

// The command's denoise settings, as denoise_array takes them.
struct DenoiseArguments {
    float strength = 1.0f;
    py::object wavelet;
    int frame = 0;
    float hop = 0.0f;
    bool align = true;
    bool fixed = false;
    int smooth = 0;
    float blend = 0.0f;
    bool causal = false;
    double causal_span = 0.0;
    bool gate = true;
};

// norvane denoise over an array. `profile`: None, a path (str) or an array
// of the noise alone; `profile_from`: seconds (start, end) of `x` that hold
// only noise. At most one of the two.
py::array denoise_array(const py::handle &x, double sample_rate, const DenoiseArguments &arguments,
                        const py::object &profile, const std::optional<std::pair<double, double>> &profile_from);

py::array onset_times(const py::handle &x, double sample_rate, std::optional<float> threshold,
                      std::optional<int> gap, int frame, float hop, const py::object &wavelet, int threads);

// The catalogue in the module's registration order, as dicts.
py::list unit_list();

// The commands' defaults: {"denoise": {...}, "onsets": {...}}.
py::dict default_settings();
// Wavelet names in kind order.
py::list wavelet_names();

// (samples, sample rate, warnings, (container, sample type)): 1-D for one
// channel, else (frames, channels); the warnings the command prints for the
// file (a file shorter than its header says, samples that are not finite);
// libsndfile's format numbers, which write_sound takes as `like_format`.
py::tuple read_sound(const std::string &path);
// Writes to `file_path` in the format that `name`'s extension asks for,
// in the sample type of `like_format` (an input's) where no `bits` are
// given and the container holds it; returns the warnings (samples clipped).
std::vector<std::string> write_sound(const std::string &path, const py::handle &x, double sample_rate,
                                     const std::string &type, const std::string &bits,
                                     const std::pair<int, int> &like_format);

// A wavelet given as a name (daub4, haar, ...) or a kind number 0 to 41.
int wavelet_kind(const py::object &wavelet);

} // namespace norvane::python

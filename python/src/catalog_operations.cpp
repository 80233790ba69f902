// The unit catalogue and sound files, for Python.
#include "array_stream.h"
#include "arrays.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/analysis/denoise.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/analysis/onset_detection.h"
#include "tools/sound/sound_file.h"
#include "tools/sound/sound_format.h"
#include "tools/graph/unit_catalog.h"
#include "tools/graph/warning.h"

#include <pybind11/stl.h>

#include <unistd.h>

#include <filesystem>

namespace norvane::python {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new InputKind
// left without a case. The number case breaks out to the final return, which also gives the
// function a value on every path.
const char *kind_name(InputKind kind) {
    switch (kind) {
    case InputKind::chain: return "chain";
    case InputKind::audio: return "audio";
    case InputKind::buffer: return "buffer";
    case InputKind::window: return "window";
    case InputKind::wavelet: return "wavelet";
    case InputKind::number: break;
    }
    return "number";
}

// Built like kind_name: detector shares the return after the switch, and a role added to ChainRole
// without a case of its own would be reported as "detector".
const char *role_name(ChainRole role) {
    switch (role) {
    case ChainRole::source: return "source";
    case ChainRole::processor: return "processor";
    case ChainRole::sink: return "sink";
    case ChainRole::detector: break;
    }
    return "detector";
}

// Flattens one catalogue entry into plain Python objects, copying the texts into std::string on
// the way. It creates Python objects throughout, so it must run with the GIL held.
py::dict unit_dict(const UnitInfo &info) {
    py::list inputs;
    for (std::size_t i = 0; i < info.inputs.size(); ++i) {
        const InputInfo &input = info.inputs[i];
        py::dict entry;
        // The position in info.inputs, counted from 0, so entries keep their number even if Python
        // filters or sorts the list.
        entry["index"] = i;
        entry["label"] = std::string(input.label);
        entry["alias"] = std::string(input.alias);
        entry["kind"] = kind_name(input.kind);
        // An input without a default gives None, which Python can tell apart from a default of
        // 0.0. Both arms are wrapped in py::object because a conditional expression needs one
        // common type.
        entry["default"] = input.default_value ? py::object(py::float_(*input.default_value)) : py::object(py::none());
        entry["default_text"] = default_text(input);
        entry["doc"] = std::string(input.doc);
        inputs.append(entry);
    }
    py::dict unit;
    unit["name"] = std::string(info.name);
    unit["summary"] = std::string(info.summary);
    unit["rate"] = info.default_rate == Rate::audio ? "audio" : "control";
    unit["role"] = role_name(info.role);
    unit["inputs"] = inputs;
    unit["output"] = std::string(info.output);
    return unit;
}

} // namespace

// True for a path that is missing, is not a regular file (a directory, a pipe) or denies reading
// to this process. The error_code overload keeps is_regular_file from throwing, so a failed
// look-up counts as unreadable. read_sound asks this only after a failure, to choose the
// exception.
bool unreadable(const std::string &path) {
    std::error_code error;
    return !std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), R_OK) != 0;
}

// Lists the kinds the loaded module reports, in the module's order, each described by the
// catalogue entry of the same name.
py::list unit_list() {
    py::list units;
    for (const UnitKind &kind : loaded_module().kinds())
        units.append(unit_dict(*find_unit_info(kind.name)));
    return units;
}

// Reads the defaults from freshly constructed settings structs, so a default changed there reaches
// Python without an edit here. Wavelets go out by name rather than by number.
py::dict default_settings() {
    const DenoiseSettings denoise;
    const OnsetSettings onsets;
    py::dict d;
    d["strength"] = denoise.strength;
    d["wavelet"] = wavelet_kind_name(denoise.wavelet);
    d["frame"] = denoise.frame_size;
    d["hop"] = denoise.hop;
    d["align"] = denoise.align;
    // Python's flag is the inverse of the C++ one: follow = true is shown as fixed = False.
    d["fixed"] = !denoise.follow;
    d["smooth"] = denoise.smooth;
    d["blend"] = std::stod(format_number(denoise.blend)); // 0.35, not the float's 0.3499999940395355
    d["causal"] = denoise.causal;
    d["causal_span"] = denoise.causal_span;
    d["gate"] = denoise.gate;
    py::dict o;
    o["frame"] = onsets.frame_size;
    o["hop"] = onsets.hop;
    o["wavelet"] = wavelet_kind_name(onsets.wavelet);
    py::dict all;
    all["denoise"] = d;
    all["onsets"] = o;
    return all;
}

// A name's place in the list is its kind number: names[3] is wavelet_kind_name(3).
py::list wavelet_names() {
    py::list names;
    for (int kind = 0; kind < 42; ++kind) names.append(wavelet_kind_name(kind));
    return names;
}

// Only C++ objects are filled while the GIL is released; the array and the tuples are made after
// without_gil has taken it back. The watch is constructed before the release, as CallWatch
// requires.
py::tuple read_sound(const std::string &path) {
    Audio audio;
    SoundFormat format;
    std::vector<std::string> warnings;
    CallWatch watch;
    try {
        without_gil([&] {
            const ThreadWarnings kept;
            audio = read_sound_file(path, &format, watch.as_function());
            // Copied out here because `kept` is destroyed when the lambda ends.
            warnings = kept.texts;
        });
    } catch (const InputError &e) {
        // The same InputError becomes OSError in Python when the file cannot be opened, and stays
        // a ValueError when the file is readable but its contents are refused.
        if (unreadable(path)) throw FileError(e.what());
        throw;
    }
    // A file of one channel comes back 1-D, any other as (frames, channels). The closing pair of
    // format numbers has the shape that write_sound takes as `like_format`.
    return py::make_tuple(array_of(audio, audio.channel_count() == 1), audio.sample_rate, warnings,
                          py::make_tuple(format.major, format.subtype));
}

// Works in two phases that differ in how an InputError is reported: while the arguments are
// checked it stays an InputError (ValueError in Python), and during the writing it becomes a
// FileError (OSError). A new check on the arguments belongs in the first phase.
std::vector<std::string> write_sound(const std::string &path, const py::handle &x, double sample_rate,
                                     const std::string &type, const std::string &bits,
                                     const std::pair<int, int> &like_format) {
    SoundFormat like;
    like.major = like_format.first;
    like.subtype = like_format.second;
    check_sample_rate(sample_rate);
    const OutputChoice choice{type, bits};
    const InputAudio input = input_audio(x, "x", false); // read a block at a time unless in place
    // What the type cannot hold (a bit depth, a channel count, a rate) is
    // the caller's mistake, told before the file system is touched.
    try {
        check_output_type(path, choice);
        // Called for its exception alone, the result being dropped; the same call with the same
        // arguments supplies the real format inside the lambda below.
        choose_output_format(path, choice, like, input.channel_count(), sample_rate);
    } catch (const InputError &e) {
        std::string message = e.what();
        // Two channels never get the hint, so a stereo array of a single frame, (1, 2), is not
        // called transposed. The cast avoids comparing a signed count with an unsigned one.
        if (input.channel_count() > 2 && static_cast<std::size_t>(input.channel_count()) > input.frames)
            message += " (x is (frames, channels): " + std::to_string(input.frames) + " frames of " +
                       std::to_string(input.channel_count()) + " channels; transpose it?)";
        throw InputError(message);
    }
    std::vector<std::string> warnings;
    CallWatch watch;
    try {
        without_gil([&] {
            const ThreadWarnings kept;
            // An interruption leaves the target uncommitted: a file it
            // would have replaced is kept as it was.
            OutputTarget target(path);
            // Reads through the view into the caller's array, which `input` keeps alive until the
            // function returns.
            ArraySource source(input.view, sample_rate);
            write_sound(target, source,
                        choose_output_format(path, choice, like, input.channel_count(), sample_rate),
                        watch.as_function());
            // Reached only when write_sound has returned normally; an exception from it, including
            // one thrown by the watch, skips the commit.
            target.commit();
            warnings = kept.texts;
        });
    } catch (const InputError &e) {
        // What refuses an output here is the file system: a missing
        // directory, a read-only file, a directory in its place.
        throw FileError(e.what());
    }
    return warnings;
}

} // namespace norvane::python

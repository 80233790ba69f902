// denoise and onsets over arrays, with the settings of the commands.
#include "array_stream.h"
#include "arrays.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/analysis/denoise.h"
#include "tools/graph/input_error.h"
#include "tools/graph/kind_names.h"
#include "tools/analysis/onset_detection.h"
#include "tools/sound/audio_stream.h"
#include "tools/sound/sound_stretch.h"
#include "tools/sound/spooled_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace norvane::python {

namespace {

// The ranges the commands' options take, so that a setting the command
// refuses is refused here too (in the command's words), rather than giving
// an onset in every frame (a negative gap) or none at all (a NaN threshold).
template <typename T> void check_within(const char *name, T value, T low, T high) {
    // Both ends are accepted, so a strength of 100 passes and 100.5 throws "--strength 100.5: must
    // be from 0 to 100". The cast lets one template serve the integer gap as well as the floats.
    if (std::isfinite(static_cast<double>(value)) && value >= low && value <= high) return;
    std::ostringstream message;
    message << "--" << name << " " << value << ": must be from " << low << " to " << high;
    throw InputError(message.str());
}

void check_frame(int frame, int smallest) {
    // Doubling from `smallest` visits the accepted sizes: 128 gives 128, 256 and so on up to
    // 16384, so 1000 falls through to the error. `smallest` has to be a positive power of two
    // itself.
    for (int size = smallest; size <= 16384; size *= 2)
        if (frame == size) return;
    throw InputError("--frame " + std::to_string(frame) + ": must be a power of two from " + std::to_string(smallest) +
                     " to 16384");
}

} // namespace

int wavelet_kind(const py::object &wavelet) {
    if (py::isinstance<py::str>(wavelet)) {
        const std::string name = py::str(wavelet);
        if (const auto kind = wavelet_kind_from_name(name)) return *kind;
        throw InputError("wavelet " + name + ": not a wavelet; use a name (daub4, haar, bspline103, ...) or 0 to 41");
    }
    // Python's bool is a subclass of int, so without the second test True would pass as wavelet 1.
    if (py::isinstance<py::int_>(wavelet) && !py::isinstance<py::bool_>(wavelet)) {
        const long long kind = wavelet.cast<long long>();
        // The range is tested on the 64-bit value before narrowing, so 4294967296 is refused
        // instead of wrapping to 0.
        if (kind >= 0 && kind <= 41) return static_cast<int>(kind);
    }
    throw InputError("wavelet " + std::string(py::str(wavelet)) +
                     ": not a wavelet; use a name (daub4, haar, bspline103, ...) or 0 to 41");
}

// Everything that touches Python (settings, checks, the input views, the output array) is done
// first, with the GIL held; the lambda then works on plain memory only. The source is read in two
// passes, one to plan and one to apply. For the noise, `profile_from` wins over a file path, and a
// path over an array; with none of them `noise_source` stays null.
py::array denoise_array(const py::handle &x, double sample_rate, const DenoiseArguments &a, const py::object &profile,
                        const std::optional<std::pair<double, double>> &profile_from) {
    check_sample_rate(sample_rate);
    DenoiseSettings settings;
    settings.strength = a.strength;
    settings.wavelet = wavelet_kind(a.wavelet);
    settings.frame_size = a.frame;
    settings.hop = a.hop;
    settings.align = a.align;
    settings.follow = !a.fixed;
    settings.smooth = a.smooth;
    settings.blend = a.blend;
    settings.causal = a.causal;
    settings.causal_span = a.causal_span;
    settings.gate = a.gate;
    check_denoise_settings(settings);
    check_within("strength", a.strength, 0.0f, 100.0f);
    check_frame(a.frame, 128);
    // Without a copy, samples are converted from the view as they are read. `input` holds the
    // reference to the array, so it must live until the unlocked work is done.
    const InputAudio input = input_audio(x, "x", false);
    // The noise profile: a stretch of x, a file, or an array at x's rate.
    std::optional<Stretch> stretch;
    std::string stretch_name;
    if (profile_from) {
        stretch = Stretch{profile_from->first, profile_from->second};
        std::ostringstream name;
        name << "profile_from=(" << stretch->start << ", " << stretch->end << ")";
        stretch_name = name.str();
        check_stretch(*stretch, stretch_name);
    }
    // Copied into a std::string here because the lambda may not touch the Python object.
    const std::string profile_path = py::isinstance<py::str>(profile) ? std::string(py::str(profile)) : std::string();
    std::optional<InputAudio> noise;
    // An array profile is converted and checked even when `profile_from` is given, though the
    // stretch is then the one used.
    if (!profile.is_none() && profile_path.empty()) noise = input_audio(profile, "profile", false);

    py::array_t<float> output = output_array(input.frames, static_cast<std::size_t>(input.channel_count()),
                                             input.one_dimensional);
    float *to = output.mutable_data();
    CallWatch watch;
    without_gil([&] {
        const Module &module = loaded_module();
        ProgressBar progress(0, 1.0, "", false);
        progress.watch(watch.as_function());
        ArraySource source(input.view, sample_rate);
        // These holders sit outside the branches because `noise_source` points into one of them
        // and has to stay valid through plan_denoise.
        Audio stretch_audio;
        std::optional<AudioSource> stretch_source;
        std::optional<SpooledFile> noise_file;
        std::optional<ArraySource> noise_array;
        SoundSource *noise_source = nullptr;
        if (stretch) {
            stretch_audio = read_stretch(source, *stretch, stretch_name);
            noise_source = &stretch_source.emplace(stretch_audio);
        } else if (!profile_path.empty()) {
            try {
                noise_source = &noise_file.emplace(profile_path).source();
            } catch (const InputError &e) {
                // A file that cannot be read becomes a FileError with the same text; any other
                // input error goes on unchanged.
                if (unreadable(profile_path)) throw FileError(e.what());
                throw;
            }
        } else if (noise) {
            // An array carries no rate of its own, so it is given that of x.
            noise_source = &noise_array.emplace(noise->view, sample_rate);
        }
        const DenoisePlan plan = plan_denoise(source, module, settings, &progress, 0, noise_source);
        // Reading starts where the last pass stopped. Without the rewind, a source left at its end
        // would yield no frames and the output would be all zeros.
        source.rewind();
        ArraySink sink(to, input.frames, input.channel_count());
        apply_denoise(source, sink, module, settings, plan, &progress);
        const auto width = static_cast<std::size_t>(input.channel_count());
        // The new array's memory starts uninitialised. If 990 of 1000 stereo frames were written,
        // samples 1980 to 1999 are zeroed here.
        std::fill(to + sink.written() * width, to + input.frames * width, 0.0f); // never short, but never garbage
    });
    return output;
}

py::array onset_times(const py::handle &x, double sample_rate, std::optional<float> threshold,
                      std::optional<int> gap, int frame, float hop, const py::object &wavelet, int threads) {
    check_sample_rate(sample_rate);
    OnsetSettings settings;
    settings.frame_size = frame;
    settings.hop = hop;
    settings.wavelet = wavelet_kind(wavelet);
    // An unset threshold or gap is handed on as unset; the range checks below apply only to a
    // value that was given.
    settings.threshold = threshold;
    settings.gap = gap;
    settings.threads = threads; // 0: the cores this process may use, at most eight
    check_frame(frame, 64);
    check_within("hop", hop, 0.0f, 1.0f);
    if (threshold) check_within("threshold", *threshold, 0.0f, 100.0f);
    if (gap) check_within("gap", *gap, 0, 100000);
    const InputAudio input = input_audio(x, "x", false);
    Onsets onsets;
    CallWatch watch;
    without_gil([&] {
        ProgressBar progress(0, 1.0, "", false);
        progress.watch(watch.as_function());
        ArraySource source(input.view, sample_rate);
        onsets = find_onsets(source, loaded_module(), settings, &progress);
    });
    // The result array is created only after the lambda returns, since that needs the GIL again.
    py::array_t<double> times(static_cast<py::ssize_t>(onsets.samples.size()));
    double *to = times.mutable_data();
    // Sample positions become seconds: 22050 at a rate of 44100 gives 0.5.
    for (std::size_t i = 0; i < onsets.samples.size(); ++i)
        to[i] = static_cast<double>(onsets.samples[i]) / sample_rate;
    return times;
}

} // namespace norvane::python

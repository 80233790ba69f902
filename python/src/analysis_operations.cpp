// denoise and onsets over arrays, with the settings of the commands.
#include "arrays.h"
#include "call_guard.h"
#include "module_handle.h"
#include "operations.h"

#include "tools/sound/audio_stream.h"
#include "tools/analysis/denoise.h"
#include "tools/graph/input_error.h"
#include "tools/graph/kind_names.h"
#include "tools/analysis/onset_detection.h"

#include <cmath>
#include <sstream>

namespace norvane::python {

namespace {

// The ranges the commands' options take, so that a setting the command
// refuses is refused here too (in the command's words), rather than giving
// an onset in every frame (a negative gap) or none at all (a NaN threshold).
template <typename T> void check_within(const char *name, T value, T low, T high) {
    if (std::isfinite(static_cast<double>(value)) && value >= low && value <= high) return;
    std::ostringstream message;
    message << "--" << name << " " << value << ": must be from " << low << " to " << high;
    throw InputError(message.str());
}

void check_frame(int frame, int smallest) {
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
    if (py::isinstance<py::int_>(wavelet) && !py::isinstance<py::bool_>(wavelet)) {
        const long long kind = wavelet.cast<long long>();
        if (kind >= 0 && kind <= 41) return static_cast<int>(kind);
    }
    throw InputError("wavelet " + std::string(py::str(wavelet)) +
                     ": not a wavelet; use a name (daub4, haar, bspline103, ...) or 0 to 41");
}

py::array denoise_array(const py::handle &x, double sample_rate, float strength, const py::object &wavelet,
                        int frame, float hop, bool align) {
    check_sample_rate(sample_rate);
    DenoiseSettings settings;
    settings.strength = strength;
    settings.wavelet = wavelet_kind(wavelet);
    settings.frame_size = frame;
    settings.hop = hop;
    settings.align = align;
    check_denoise_settings(settings);
    check_within("strength", strength, 0.0f, 100.0f);
    check_frame(frame, 128);
    const InputAudio input = input_audio(x, "x");
    Audio output;
    CallWatch watch;
    without_gil([&] {
        const Audio audio = to_audio(input, sample_rate);
        const Module &module = loaded_module();
        ProgressBar progress(0, 1.0, "", false);
        progress.watch(watch.as_function());
        AudioSource plan_source(audio);
        const DenoisePlan plan = plan_denoise(plan_source, module, settings, &progress);
        AudioSource source(audio);
        output = silent_audio(sample_rate, audio.channel_count(), 0);
        AudioSink sink(output, audio.frames());
        apply_denoise(source, sink, module, settings, plan, &progress);
    });
    return array_of(output, input.one_dimensional);
}

py::array onset_times(const py::handle &x, double sample_rate, std::optional<float> threshold,
                      std::optional<int> gap, int frame, float hop, const py::object &wavelet, int threads) {
    check_sample_rate(sample_rate);
    OnsetSettings settings;
    settings.frame_size = frame;
    settings.hop = hop;
    settings.wavelet = wavelet_kind(wavelet);
    settings.threshold = threshold;
    settings.gap = gap;
    settings.threads = threads; // 0: the cores this process may use, at most eight
    check_frame(frame, 64);
    check_within("hop", hop, 0.0f, 1.0f);
    if (threshold) check_within("threshold", *threshold, 0.0f, 100.0f);
    if (gap) check_within("gap", *gap, 0, 100000);
    const InputAudio input = input_audio(x, "x");
    Onsets onsets;
    CallWatch watch;
    without_gil([&] {
        const Audio audio = to_audio(input, sample_rate);
        ProgressBar progress(0, 1.0, "", false);
        progress.watch(watch.as_function());
        AudioSource source(audio);
        onsets = find_onsets(source, loaded_module(), settings, &progress);
    });
    py::array_t<double> times(static_cast<py::ssize_t>(onsets.samples.size()));
    double *to = times.mutable_data();
    for (std::size_t i = 0; i < onsets.samples.size(); ++i)
        to[i] = static_cast<double>(onsets.samples[i]) / sample_rate;
    return times;
}

} // namespace norvane::python

// norvane onsets: the onset times WT_Onset finds in a sound file, one per
// line, as onset tools print them.
#include "command.h"

#include "lib/kind_names.h"
#include "lib/onset_detection.h"
#include "lib/sound_file.h"

#include <cstdio>
#include <optional>

namespace norvane::cli {

namespace {

struct OnsetOptions {
    std::string input;
    std::optional<float> threshold;
    std::optional<int> gap;
    int frame = OnsetSettings{}.frame_size;
    float hop = OnsetSettings{}.hop;
    std::string wavelet = wavelet_kind_name(OnsetSettings{}.wavelet);
    std::string time = "seconds";
};

void print_time(std::size_t sample, double rate, const std::string &unit) {
    if (unit == "samples")
        std::printf("%zu\n", sample);
    else if (unit == "ms")
        std::printf("%.3f\n", 1000.0 * static_cast<double>(sample) / rate);
    else
        std::printf("%.6f\n", static_cast<double>(sample) / rate);
}

int run_onsets(const GlobalOptions &global, const OnsetOptions &o) {
    quiet_module_messages(true);
    const auto module = open_module(global);
    const Audio input = read_sound_file(o.input);
    OnsetSettings settings;
    settings.frame_size = o.frame;
    settings.hop = o.hop;
    settings.wavelet = wavelet_option(o.wavelet);
    settings.threshold = o.threshold;
    settings.gap = o.gap;
    const Onsets onsets = find_onsets(input, *module, settings);
    for (const std::size_t sample : onsets.samples)
        print_time(sample, input.sample_rate, o.time);
    return 0;
}

} // namespace

Command add_onsets_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<OnsetOptions>();
    CLI::App *onsets = app.add_subcommand("onsets", "Print the onset times WT_Onset finds, one per line");
    onsets->add_option("input", options->input, "the sound file (channels are mixed to mono)")
        ->type_name("IN")
        ->required();
    onsets
        ->add_option("--threshold", options->threshold,
                     "fixed threshold on the mean absolute change between frames, with the input scaled to a peak "
                     "of 1 (default: one that follows the signal)")
        ->type_name("T")
        ->check(CLI::Range(0.0f, 100.0f));
    onsets->add_option("--gap", options->gap, "minimum gap between onsets, in frames (default: the frames in 45 ms)")
        ->type_name("FRAMES")
        ->check(CLI::Range(0, 100000));
    onsets->add_option("--frame", options->frame, "frame size in samples, a power of two")
        ->capture_default_str()
        ->check(CLI::IsMember({64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
    onsets->add_option("--hop", options->hop, "hop as a fraction of the frame size")
        ->capture_default_str()
        ->check(CLI::Range(0.0f, 1.0f));
    onsets->add_option("--wavelet", options->wavelet, "wavelet name or kind number")->capture_default_str();
    onsets->add_option("--time", options->time, "unit of the times printed")
        ->capture_default_str()
        ->check(CLI::IsMember({"samples", "ms", "seconds"}));
    onsets->footer("Each time is the start of the newest hop of the frame in which WT_Onset reports the onset.");
    return {onsets, [&global, options] { return run_onsets(global, *options); }};
}

} // namespace norvane::cli

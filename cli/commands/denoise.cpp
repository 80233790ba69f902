// norvane denoise: removes white noise from a recording through a chain of
// the module's units, with thresholds derived from the recording itself.
#include "command.h"

#include "lib/denoise.h"
#include "lib/input_value.h"
#include "lib/kind_names.h"
#include "lib/output_file.h"
#include "lib/sound_file.h"

#include <cmath>
#include <cstdio>

namespace norvane::cli {

namespace {

struct DenoiseOptions {
    std::string input;
    std::string output;
    float strength = DenoiseSettings{}.strength;
    std::string wavelet = wavelet_kind_name(DenoiseSettings{}.wavelet);
    int frame = DenoiseSettings{}.frame_size;
    float hop = DenoiseSettings{}.hop;
    bool no_align = false;
    bool quiet = false;
};

// The nominal band of scale level j of an L-level frame: the finest level
// holds the upper half of the spectrum, each coarser one the octave below.
std::string band(int level, int levels, double rate) {
    const double high = rate / std::ldexp(1.0, levels - level);
    char text[48];
    std::snprintf(text, sizeof text, "%.0f - %.0f", high / 2, high);
    return text;
}

std::string coefficients(const LevelThreshold &level) {
    const int last = 2 * level.first_index - 1;
    return level.first_index == last ? std::to_string(last)
                                     : std::to_string(level.first_index) + " - " + std::to_string(last);
}

void print_report(const DenoiseSettings &s, const DenoisePlan &plan, double rate) {
    // The units in each channel's chain: one per level whose total rises.
    std::string counts;
    bool any = false;
    for (const ChannelPlan &channel : plan.channels) {
        int units = 0;
        for (const LevelThreshold &level : channel.levels) units += level.increment > 0.0f;
        counts += (counts.empty() ? "" : ", ") + std::to_string(units);
        any = any || units > 0;
    }
    const std::string thresholds = any ? "WT_SoftThreshold x " + counts + " | " : std::string();
    std::printf("Chain: DWT frame=%d hop=%s window=%s wavelet=%s | %sIDWT\n", s.frame_size, format_number(s.hop).c_str(),
                window_kind_name(plan.window).c_str(), wavelet_kind_name(s.wavelet).c_str(), thresholds.c_str());
    std::printf("Output divided by the windows' gain %.4g", plan.gain);
    if (s.align)
        std::printf(" and moved back by the chain's latency of %zu samples\n", plan.latency);
    else
        std::printf("; not aligned, it runs %zu samples late\n", plan.latency);
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        const ChannelPlan &channel = plan.channels[c];
        const std::string which = plan.channels.size() > 1 ? "Channel " + std::to_string(c + 1) + ": " : "";
        std::printf("\n%sNoise level %.6g", which.c_str(), channel.noise);
        if (channel.noise > 0.0) std::printf(" (%.1f dB re full scale)", 20 * std::log10(channel.noise));
        std::printf(", from the finest level of %zu frames\n", channel.frames);
        std::printf("  %5s  %-11s  %-13s  %10s  %10s  %10s\n", "level", "indices", "band (Hz)", "signal", "threshold",
                    "unit adds");
        const int levels = static_cast<int>(channel.levels.size());
        for (auto it = channel.levels.rbegin(); it != channel.levels.rend(); ++it)
            std::printf("  %5d  %-11s  %-13s  %10.4g  %10.4g  %10.4g\n", it->level, coefficients(*it).c_str(),
                        band(it->level, levels, rate).c_str(), it->signal, static_cast<double>(it->total),
                        static_cast<double>(it->increment));
    }
}

int run_denoise(const GlobalOptions &global, const DenoiseOptions &o) {
    quiet_module_messages(o.quiet);
    DenoiseSettings settings;
    settings.strength = o.strength;
    settings.wavelet = wavelet_option(o.wavelet);
    settings.frame_size = o.frame;
    settings.hop = o.hop;
    settings.align = !o.no_align;
    check_denoise_settings(settings);
    check_writable_format(o.output);

    const auto module = open_module(global);
    const Audio input = read_sound_file(o.input);
    OutputFile file(o.output);
    const DenoisePlan plan = plan_denoise(input, *module, settings);
    const Audio output = apply_denoise(input, *module, settings, plan);
    write_sound_file(file.temporary_path(), file.path(), output);
    file.commit();
    if (!o.quiet) print_report(settings, plan, input.sample_rate);
    return 0;
}

} // namespace

Command add_denoise_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<DenoiseOptions>();
    CLI::App *denoise = app.add_subcommand("denoise", "Remove white noise from a recording, with no tuning");
    denoise->add_option("input", options->input, "the noisy sound file")->required();
    denoise->add_option("-o,--output", options->output, "the sound file to write (.wav, .flac, .aif, .caf)")->required();
    denoise->add_option("--strength", options->strength, "scales every threshold (0 leaves the sound as it is)")
        ->capture_default_str()
        ->check(CLI::Range(0.0f, 100.0f));
    denoise->add_option("--wavelet", options->wavelet, "wavelet name or kind number")->capture_default_str();
    denoise->add_option("--frame", options->frame, "frame size in samples, a power of two")
        ->capture_default_str()
        ->check(CLI::IsMember({128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
    denoise->add_option("--hop", options->hop, "hop as a fraction of the frame: 1, 0.5, 0.25, 0.125, ...")
        ->capture_default_str();
    denoise->add_flag("--no-align", options->no_align, "leave the output late by the chain's latency, as live");
    denoise->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    denoise->footer(
        "Estimates the noise level from the finest scale level of every frame (median absolute deviation),\n"
        "gives each scale level its own soft threshold from it (BayesShrink), and runs the recording through\n"
        "DWT, one WT_SoftThreshold per level and IDWT, block by block. The output has the input's length,\n"
        "channels, sample rate and level. Prints the noise level and the thresholds used.");
    return {denoise, [&global, options] { return run_denoise(global, *options); }};
}

} // namespace norvane::cli

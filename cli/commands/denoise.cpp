// norvane denoise: removes white or coloured noise from a recording
// through a chain of the module's units, with thresholds derived from the
// recording itself.
#include "command.h"

#include "tools/sound/checked_output.h"
#include "batch_options.h"
#include "output_options.h"

#include "tools/analysis/denoise.h"
#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/sound/output_file.h"
#include "tools/sound/path_identity.h"
#include "tools/graph/input_error.h"
#include "tools/render/progress_bar.h"
#include "tools/sound/sound_file_stream.h"
#include "tools/sound/sound_stream.h"
#include "tools/sound/sound_stretch.h"
#include "tools/sound/spooled_file.h"
#include "tools/sound/audio_stream.h"
#include "tools/analysis/transform_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

namespace norvane::cli {

namespace {

// The defaults are taken from DenoiseSettings, so the command and the library cannot drift apart.
// The no_ fields and `fixed` are negative flags, turned round when run_denoise fills the settings.
struct DenoiseOptions {
    std::vector<std::string> inputs;
    std::string output;
    BatchOptionsText batch;
    float strength = DenoiseSettings{}.strength;
    std::string wavelet = wavelet_kind_name(DenoiseSettings{}.wavelet);
    int frame = DenoiseSettings{}.frame_size;
    float hop = DenoiseSettings{}.hop;
    bool no_align = false;
    bool fixed = false;
    int smooth = DenoiseSettings{}.smooth;
    float blend = DenoiseSettings{}.blend;
    bool no_gate = false;
    bool causal = false;
    double causal_span = DenoiseSettings{}.causal_span;
    std::string profile;      // a noise-only recording
    std::string profile_from; // START:END, seconds of the input that hold only noise
    OutputOptions out;
    bool quiet = false;
};


// A level holds the indices from first_index to twice that less one: a first index of 4 gives "4 -
// 7", while 1 gives just "1".
std::string coefficients(const LevelThreshold &level) {
    const int last = 2 * level.first_index - 1;
    return level.first_index == last ? std::to_string(last)
                                     : std::to_string(level.first_index) + " - " + std::to_string(last);
}

// Writes the chain, the latency and the noise figures of a finished plan to `to`. It computes no
// thresholds of its own, so what it shows is what the plan holds.
void print_report(std::FILE *to, const DenoiseSettings &s, const DenoisePlan &plan, double rate) {
    // The units in each channel's chain: one per level whose total rises.
    std::string counts;
    bool any = false;
    for (const ChannelPlan &channel : plan.channels) {
        int units = 0;
        for (const LevelThreshold &level : channel.levels) units += level.increment > 0.0f;
        // One count per channel, as in "5, 3", since channels may need different numbers of units.
        counts += (counts.empty() ? "" : ", ") + std::to_string(units);
        any = any || units > 0;
    }
    // The wavelet is a parameter because a blended run prints two chains that differ in nothing
    // else.
    const auto dwt_of = [&](int wavelet) {
        return "DWT frame=" + std::to_string(s.frame_size) + " hop=" + format_number(s.hop) +
               " window=" + window_kind_name(plan.window) + " wavelet=" + wavelet_kind_name(wavelet);
    };
    const std::string dwt = dwt_of(s.wavelet);
    if (s.follow) {
        // The first channel speaks for the others here; a plan without channels counts as 0
        // levels.
        const std::size_t levels = plan.channels.empty() ? 0 : plan.channels.front().levels.size();
        const bool two = blends(s);
        const auto chain = [&](int wavelet, float share) {
            // The frames are held s.smooth hops plus one, so that a threshold can take in the
            // frames that follow its own.
            std::fprintf(to, "Chain: %s | its frames held %d hops | WT_SoftThreshold x %zu | %sIDWT",
                         dwt_of(wavelet).c_str(), s.smooth + 1, levels + 1, s.gate ? "WT_Mul (gate) | " : "");
            if (two) std::fprintf(to, ", %s of the output", format_number(share).c_str());
            std::fprintf(to, "\n");
        };
        // The two shares add up to 1: a blend of 0.25 prints 0.75 for the first chain and 0.25 for
        // the second. With a single chain the share is not printed.
        chain(s.wavelet, two ? 1.0f - s.blend : 1.0f);
        if (two) chain(s.blend_wavelet, s.blend);
        // s.smooth frames on each side and the frame itself: 3 gives 7.
        std::fprintf(to, "Thresholds follow the signal: each frame's from the %d frames around it, with each level's own "
                         "noise\n", 2 * s.smooth + 1);
    } else {
        // When no level raises the threshold the units are left out of the line, and the chain
        // reads as DWT straight into IDWT.
        const std::string thresholds = any ? "WT_SoftThreshold x " + counts + " | " : std::string();
        std::fprintf(to, "Chain: %s | %sIDWT\n", dwt.c_str(), thresholds.c_str());
    }
    std::fprintf(to, "Output divided by the windows' gain %.4g", plan.gain);
    if (s.align)
        std::fprintf(to, " and moved back by the chain's latency of %zu samples\n", plan.latency);
    else
        std::fprintf(to, "; not aligned, it runs %zu samples late\n", plan.latency);
    // A causal plan follows the noise as it goes along, so there is no table for the whole
    // recording to print, and the report ends here.
    if (plan.causal) {
        std::fprintf(to, "Each level's noise estimated from the past only: the quietest tenth of its last %s s\n",
                     format_number(static_cast<float>(s.causal_span)).c_str());
        return;
    }
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        const ChannelPlan &channel = plan.channels[c];
        // A mono recording gets no channel heading; the numbers shown to the user start at 1.
        const std::string which = plan.channels.size() > 1 ? "Channel " + std::to_string(c + 1) + ": " : "";
        std::fprintf(to, "\n%sNoise level %.6g", which.c_str(), channel.noise);
        // The logarithm of 0 is minus infinity, so a level of 0 is printed without dB. A level of
        // 0.001 reads -60.0 dB.
        if (channel.noise > 0.0) std::fprintf(to, " (%.1f dB re full scale)", 20 * std::log10(channel.noise));
        const int levels = static_cast<int>(channel.levels.size());
        if (plan.profiled)
            std::fprintf(to, ", each level's measured on the noise profile");
        else if (channel.noise_level >= 0 && channel.noise_level < levels - 1)
            std::fprintf(to, ", from level %d (%s Hz), the finer ones holding almost none; the quietest tenth of each "
                             "level over %zu frames",
                         channel.noise_level, band_text(level_band(channel.noise_level, levels, rate)).c_str(),
                         channel.frames);
        else
            std::fprintf(to, ", from the finest level; each level's from its quietest tenth over %zu frames", channel.frames);
        // The slope is in powers of two per level: 0.5 is a factor of 1.414 and prints as 3.0 dB.
        // At 0.05 or less, about 0.3 dB, the noise is taken as white and nothing is said.
        if (channel.noise_slope > 0.05)
            std::fprintf(to, "; rising by %.1f dB a level toward the coarse ones", 20 * std::log10(std::exp2(channel.noise_slope)));
        std::fprintf(to, "\n");
        if (s.follow) std::fprintf(to, "  (the thresholds over the whole recording, as --fixed uses them)\n");
        // The widths in this heading must match those in the row format below, or the columns no
        // longer line up.
        std::fprintf(to, "  %5s  %-11s  %-13s  %10s  %10s  %10s\n", "level", "indices", "band (Hz)", "signal", "threshold",
                    "unit adds");
        // Runs from the last level of the list to the first, and each row carries its own level
        // number. "threshold" is the level's total, "unit adds" the part its own unit contributes;
        // a row with 0 there has no unit and is not in the counts above.
        for (auto it = channel.levels.rbegin(); it != channel.levels.rend(); ++it)
            std::fprintf(to, "  %5d  %-11s  %-13s  %10.4g  %10.4g  %10.4g\n", it->level, coefficients(*it).c_str(),
                        band_text(level_band(it->level, levels, rate)).c_str(), it->signal, static_cast<double>(it->total),
                        static_cast<double>(it->increment));
    }
}

// Splits at the first colon: "0:1.5" gives 0 and 1.5. In "1:2:3" the second part is "2:3", of
// which stod reads one character, so it is refused. The option as typed is put into the messages.
Stretch parse_stretch(const std::string &text) {
    const std::string name = "--profile-from " + text;
    const std::size_t colon = text.find(':');
    const auto seconds = [&](const std::string &part) {
        std::size_t used = 0;
        double v = -1.0;
        try {
            v = std::stod(part, &used);
        } catch (const std::exception &) {
            used = 0;
        }
        // Text left over after the number is refused by the length test. An empty part needs its
        // own test, because there both lengths are 0 and would agree.
        if (used != part.size() || part.empty()) throw InputError(name + ": must be START:END in seconds");
        return v;
    };
    if (colon == std::string::npos) throw InputError(name + ": must be START:END in seconds");
    const Stretch stretch{seconds(text.substr(0, colon)), seconds(text.substr(colon + 1))};
    check_stretch(stretch, name);
    return stretch;
}

// One file: a pass to plan, a pass to denoise, both streamed; a pipe is
// held in a temporary file between them.
void denoise_one(const GlobalOptions &global, const DenoiseOptions &o, const DenoiseSettings &settings,
                 const std::string &input_name, const std::string &output_name, bool name_it) {
    // An output type that cannot be written is refused before the input is opened or a pass is
    // spent on it.
    check_output_type(output_name, o.out.choice);
    std::vector<std::string> inputs{input_name};
    // The noise profile is read too, so the output may not replace it any more than the input.
    if (!o.profile.empty()) inputs.push_back(o.profile);
    check_distinct_files(inputs, {output_name});
    OutputTarget file(output_name, o.out.force);

    // Each call opens its own module, so files denoised at the same time in a batch do not share
    // one.
    const auto module = open_module(global);
    // The reader, the source over it and the spooled input build on one another and must be
    // declared in this order, so that each outlives what reads from it.
    SoundReader reader(input_name);
    ReaderSource source({&reader});
    SpooledSource input(source);
    // The input is filled before its length is asked and before the first pass, as two passes will
    // read it. A length that is still unknown counts as 0.
    input.fill();
    const std::uint64_t length = input.length().value_or(0);
    // In a batch the batch shows its own progress.
    ProgressBar progress(2 * length, reader.sample_rate(), "s of 2 passes", !o.quiet && !name_it);
    // The profile: a file of the noise alone, or a stretch of the input.
    std::optional<SpooledFile> noise_file;
    // These are declared outside the branches because `profile` is a bare pointer into one of them
    // and plan_denoise reads through it later.
    Audio stretch;
    std::optional<AudioSource> noise_stretch;
    SoundSource *profile = nullptr;
    if (!o.profile.empty()) {
        noise_file.emplace(o.profile);
        profile = &noise_file->source();
    } else if (!o.profile_from.empty()) {
        stretch = read_stretch(input, parse_stretch(o.profile_from), "--profile-from " + o.profile_from);
        noise_stretch.emplace(stretch);
        profile = &*noise_stretch;
    }
    // A null profile means that the noise is estimated from the recording itself. Progress starts
    // at 0 for this pass.
    const DenoisePlan plan = plan_denoise(input, *module, settings, &progress, 0, profile);
    // The first pass has read the input, and the second must start again from its beginning.
    input.rewind();
    // The input's own format, channels and rate are passed in with the output name and the
    // options.
    const SoundFormat format =
        choose_output_format(output_name, o.out.choice, reader.format(), reader.channels(), reader.sample_rate());
    SoundWriter writer(file, format);
    WriterSink sink(writer);
    // `length` is where this pass starts on the progress bar, whose total is twice that: for
    // 480000 frames, planning covers 0 to 480000 and this pass goes on to 960000.
    apply_denoise(input, sink, *module, settings, plan, &progress, length);
    // The sound file is completed before the report and the commit, so a failed write stops the
    // run while the old file is still in place.
    writer.finish();
    if (!o.quiet) {
        // With the sound on standard output the report goes beside the
        // messages, on stderr. It is out, and checked, before the file
        // replaces anything: a report that cannot be written fails the
        // run with the old file kept.
        std::FILE *to = output_name == "-" ? stderr : stdout;
        // In a batch the reports follow one another, so each is headed by its file names and
        // closed by an empty line.
        if (name_it) std::fprintf(to, "%s -> %s\n", reader.display_name().c_str(), file.display_name().c_str());
        print_report(to, settings, plan, reader.sample_rate());
        if (name_it) std::fprintf(to, "\n");
        // Only a report on standard output is checked; on stderr there are just messages beside
        // the sound.
        if (to == stdout) check_standard_output();
    }
    // Last on purpose: an exception from a step above skips it, and the output name is not
    // replaced.
    file.commit();
}

// Builds and checks the settings once, then runs one file directly or hands a batch to run_files.
// The jobs of a batch share the settings and only read them.
int run_denoise(const GlobalOptions &global, const DenoiseOptions &o) {
    quiet_module_messages(o.quiet);
    quiet_warnings(o.quiet);
    DenoiseSettings settings;
    settings.strength = o.strength;
    settings.wavelet = wavelet_option(o.wavelet);
    settings.frame_size = o.frame;
    settings.hop = o.hop;
    settings.align = !o.no_align;
    settings.follow = !o.fixed;
    settings.smooth = o.smooth;
    settings.blend = o.blend;
    settings.gate = !o.no_gate;
    settings.causal = o.causal;
    settings.causal_span = o.causal_span;
    // Comes before any file is touched, so a bad combination is reported once and not per input.
    check_denoise_settings(settings);
    // With "-" as the output the sound itself goes to standard output and the report to stderr, so
    // there is no report to keep out of the inputs.
    if (!o.quiet && o.output != "-") check_standard_output_for(o.inputs);
    if (!o.profile.empty() && !o.profile_from.empty())
        throw InputError("--profile and --profile-from: give one noise profile, not two");
    // The result is dropped; the call is made for its exception, so a malformed stretch ends the
    // command before any job starts. denoise_one parses it again for use.
    if (!o.profile_from.empty()) parse_stretch(o.profile_from);
    // A single run lets an exception reach the caller, while a batch turns failures into a line
    // per file and the status 1. Without a batch there must be exactly one input and an output
    // name.
    if (!is_batch(o.batch, o.output)) {
        if (o.inputs.size() != 1)
            throw InputError("several inputs need --output-dir DIR, or an output name holding {name}");
        if (o.output.empty()) throw InputError("denoise needs -o OUT");
        denoise_one(global, o, settings, o.inputs[0], o.output, false);
        return 0;
    }
    // The lambdas refer to locals of this function, which is fine as run_files returns the status
    // only after its jobs. The first passes true for name_it, which also turns off the progress
    // bar of the single file; the second tests each output before the first job.
    return run_files(
        o.inputs, o.batch, o.output, o.quiet,
        [&](const std::string &in, const std::string &out) { denoise_one(global, o, settings, in, out, true); }, {},
        [&](const std::string &out) {
            check_output_type(out, o.out.choice);
            check_output_name(out, o.out.force);
        });
}

} // namespace

// Registers the options and returns what runs after parsing. The options are in a shared_ptr, as
// CLI11 writes to their fields once this function is left, and `global` must outlive the returned
// function.
Command add_denoise_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<DenoiseOptions>();
    CLI::App *denoise = app.add_subcommand("denoise", "Remove noise, white or coloured, from a recording, with no tuning");
    denoise->add_option("input", options->inputs, "the noisy sound file (- for standard input); several for a batch")
        ->type_name("IN")
        ->required();
    denoise
        ->add_option("-o,--output", options->output,
                     "the sound file to write (- for standard output); with several inputs, a name in which {name} "
                     "stands for each input's name")
        ->type_name("OUT");
    add_batch_options(*denoise, options->batch, true);
    denoise->add_option("--strength", options->strength, "scales every threshold (0 leaves the sound as it is)")
        ->capture_default_str()
        ->check(finite_number)
        ->check(CLI::Range(0.0f, 100.0f));
    // Kept as text here, since a name and a number are both allowed; wavelet_option turns it into
    // a kind at the start of the run.
    denoise->add_option("--wavelet", options->wavelet, std::string("the wavelet: ") + wavelet_values_text)
        ->capture_default_str();
    denoise->add_option("--frame", options->frame, "frame size in samples, a power of two")
        ->capture_default_str()
        ->check(CLI::IsMember({128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
    // No range is set: NaN and infinity are refused here, and the value then goes to
    // check_denoise_settings with the frame size, of which it is a fraction.
    denoise->add_option("--hop", options->hop,
                        "hop as a fraction of the frame: 1 (no window), 0.5 (sine), 0.25, 0.125, ... (Hann), "
                        "down to one block of 64 samples")
        ->capture_default_str()
        ->check(finite_number);
    denoise->add_flag("--fixed", options->fixed, "one threshold per level for the whole recording");
    // The value counts frames on one side, so the largest, 64, takes in 129 frames.
    denoise->add_option("--smooth", options->smooth, "frames on each side that a frame's thresholds look at")
        ->capture_default_str()
        ->check(CLI::Range(0, 64));
    denoise->add_option("--blend", options->blend,
                        "the share of the output from a second chain on daub6 (0 runs one chain, in two thirds of "
                        "the time)")
        ->capture_default_str()
        ->check(CLI::Range(0.0f, 1.0f));
    denoise->add_flag("--no-gate", options->no_gate,
                      "no WT_Mul gate: the levels whose own threshold lies above what the chain of soft thresholds "
                      "gives them (coarse levels under coloured noise) are not gated");
    denoise->add_flag("--causal", options->causal,
                      "estimate the noise from the past only, over the last --causal-span seconds, as live: no "
                      "first pass, and the start does not depend on the end");
    denoise->add_option("--causal-span", options->causal_span, "with --causal: the seconds the estimate looks back")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 600.0));
    denoise->add_option("--profile", options->profile,
                        "a recording of the noise alone (one channel, or as many as the input; its sample rate): "
                        "each level's threshold follows its noise as measured there")
        ->type_name("NOISE");
    denoise->add_option("--profile-from", options->profile_from,
                        "the same from seconds START to END of the input itself, where it holds only noise")
        ->type_name("START:END");
    denoise->add_flag("--no-align", options->no_align, "leave the output late by the chain's latency, as live");
    add_output_options(*denoise, options->out);
    denoise->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    denoise->footer(
        "Estimates each scale level's noise from its quietest moments (the lower tenth of its short-time\n"
        "energies), or measures it on a noise-only recording (--profile, --profile-from); when the finest\n"
        "level holds almost no noise (a recording band-limited below it), the noise level is read from the\n"
        "finest level that does, with a warning naming it;\n"
        "gives each scale level its own soft threshold from it (BayesShrink), and runs the recording through\n"
        "DWT, one WT_SoftThreshold per level, a WT_Mul gate and IDWT, block by block. Soft thresholds\n"
        "must rise toward the finest level, so under coloured noise a coarse level may get less than its own\n"
        "threshold: the gate zeroes its coefficients below that threshold, where the noise is sure (a profile,\n"
        "or noise in the finest level). The output has the input's length,\n"
        "channels, sample rate and level. Prints the noise level and the thresholds used.\n\n"
        "Both passes stream the file, so memory does not grow with its length. Standard input or a FIFO\n"
        "cannot be read twice: it is first copied into an unnamed temporary file (in $TMPDIR, else /tmp;\n"
        "4 bytes per sample), which is removed when the command ends.\n"
        "With several inputs and --output-dir DIR (or -o NAME with {name} in it), each file is denoised on\n"
        "its own, --jobs at a time; a file that fails does not stop the others (exit status 1 if any failed).");
    // help_footer gets the text set just above, read back through get_footer, and adds the
    // examples to it. Setting a footer replaces the old one, so the two calls must stay in this
    // order.
    denoise->footer(help_footer(denoise->get_footer(),
                                {{"norvane denoise noisy.wav -o clean.wav", "with no tuning"},
                                 {"norvane denoise hiss.wav -o clean.wav --profile-from 0:1.5",
                                  "the first 1.5 s hold only the hiss"},
                                 {"norvane denoise noisy.wav -o gentler.wav --strength 0.5 --wavelet daub8 --frame 1024",
                                  "half the thresholds, another wavelet and frame"},
                                 {"norvane denoise *.wav --output-dir clean/", "every file, one output each in clean/"}}));
    return {denoise, [&global, options] { return run_denoise(global, *options); }};
}

} // namespace norvane::cli

// norvane onsets: the onset times found in the DWT's frames of a sound file, one per
// line, as onset tools print them.
#include "batch_options.h"
#include "command.h"

#include "tools/graph/kind_names.h"
#include "tools/analysis/onset_detection.h"
#include "tools/render/progress_bar.h"
#include "tools/sound/sound_file_stream.h"
#include "tools/sound/sound_stream.h"
#include "tools/graph/input_error.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace norvane::cli {

namespace {

// Finds the onsets of one or more sound files and prints their times on standard output.
// add_onsets_command ties the command line to an OnsetOptions, and run_onsets later either handles
// a single file itself or gives several to run_files, which calls onsets_of for each. onsets_of
// turns the options into OnsetSettings, runs the detection over the spooled file and passes each
// sample position to print_time. The options are only read once parsing is over, and each call of
// onsets_of opens its own module and reader, so files read side by side share neither.
struct OnsetOptions {
    std::vector<std::string> inputs;
    BatchOptionsText batch;
    bool quiet = false;
    // Unset means a threshold that follows the signal, so a given 0 is still a fixed threshold and
    // not the default.
    std::optional<float> threshold;
    std::string gap; // "0.02", "20ms", "15frames"; empty: the default
    // The frame, hop and wavelet start from a default-built OnsetSettings, so the defaults shown
    // in the help are those the detection itself has.
    int frame = OnsetSettings{}.frame_size;
    float hop = OnsetSettings{}.hop;
    std::string wavelet = wavelet_kind_name(OnsetSettings{}.wavelet);
    std::string time = "seconds";
    int threads = 0; // 0: one per core for one file, one per file for several
    bool verbose = false;
};

// With several files each line starts with the file's name and a tab.
void print_time(const std::string &prefix, std::size_t sample, double rate, const std::string &unit) {
    // Any unit other than the first two prints seconds; the check on --time lets only "seconds"
    // get that far. Sample 24000 at 48000 Hz prints as 24000, 500.000 or 0.500000.
    if (unit == "samples")
        std::printf("%s%zu\n", prefix.c_str(), sample);
    else if (unit == "ms")
        std::printf("%s%.3f\n", prefix.c_str(), 1000.0 * static_cast<double>(sample) / rate);
    else
        std::printf("%s%.6f\n", prefix.c_str(), static_cast<double>(sample) / rate);
}

// --gap: seconds by default, as onset tools take it; milliseconds or
// analysis frames when the unit says so.
void set_gap(OnsetSettings &settings, const std::string &text) {
    // Without --gap neither gap field is touched, and the defaults of OnsetSettings hold.
    if (text.empty()) return;
    // This lambda always throws, so the lines after a call to it can rely on the value having
    // passed the test.
    const auto refuse = [&text] {
        throw InputError("--gap " + text +
                         ": give the least time between onsets in seconds (0.02), milliseconds (20ms) or analysis "
                         "frames (15frames), 0 to 1000 s");
    };
    char *end = nullptr;
    // strtod leaves end at the first character it did not read: "20ms" gives 20 and leaves "ms",
    // which becomes the unit.
    const double value = std::strtod(text.c_str(), &end);
    // An end still at the start means there was no number at all. strtod also reads "inf" and
    // "nan", which only the isfinite test turns away.
    if (end == text.c_str() || !std::isfinite(value) || value < 0.0) refuse();
    const std::string unit(end);
    if (unit == "frames" || unit == "frame") {
        // Frames are counted whole, so 15frames passes and 15.5frames does not; the upper bound
        // also keeps the cast to int in range.
        if (value != std::floor(value) || value > 100000) refuse();
        settings.gap = static_cast<int>(value);
        return;
    }
    // An unknown unit becomes -1, which the next test refuses along with times that are too long.
    // "20ms" gives 0.02; "20 ms" is refused, because the unit read is then " ms" with its space.
    const double seconds = unit.empty() || unit == "s" ? value : unit == "ms" ? value / 1000.0 : -1.0;
    if (seconds < 0.0 || seconds > 1000.0) refuse();
    settings.gap_seconds = seconds;
}

// name_it is true for a file of a batch: it puts the name on each line, turns the progress bar off
// and makes one thread the default.
void onsets_of(const GlobalOptions &global, const OnsetOptions &o, const std::string &name, bool name_it) {
    const auto module = open_module(global);
    OnsetSettings settings;
    settings.frame_size = o.frame;
    settings.hop = o.hop;
    settings.wavelet = wavelet_option(o.wavelet);
    settings.threshold = o.threshold;
    set_gap(settings, o.gap);
    // Files of a batch already run side by side (--jobs).
    settings.threads = o.threads > 0 ? o.threads : name_it ? 1 : 0;
    // The reader, the source over it and the spooled input each build on the one before, so they
    // must be declared in this order and live until the detection is over.
    SoundReader reader(name);
    ReaderSource source({&reader});
    // Every pass reads the file again; a pipe is held in a temporary file.
    SpooledSource input(source);
    // This has to come after the settings are complete, since the number of passes in the label is
    // worked out from them.
    ProgressBar progress(0, reader.sample_rate(), "s of " + std::to_string(onset_passes(settings)) + " passes",
                         !o.quiet && !name_it);
    const Onsets onsets = find_onsets(input, *module, settings, &progress);
    const std::string prefix = name_it ? name + "\t" : std::string();
    // Times are printed only once the whole detection has returned, so a file that fails in it
    // prints none, and a file without onsets prints no line.
    for (const std::size_t sample : onsets.samples)
        print_time(prefix, sample, reader.sample_rate(), o.time);
    if (o.verbose) {
        char text[256];
        // The buffer serves twice: the threshold is copied into a string of its own before the
        // report overwrites it.
        std::snprintf(text, sizeof text, "%g", o.threshold ? static_cast<double>(*o.threshold) : 0.0);
        const std::string threshold = o.threshold ? text : "following the signal";
        // Hop and gap are taken from the result, as the detection used them, not from the options.
        // A gap of 8 frames with a hop of 256 samples at 48000 Hz shows as 42.7 ms.
        std::snprintf(text, sizeof text,
                      "%s%sDWT frame=%d hop=%d samples wavelet=%s | %s gap=%d frames (%.1f ms), threshold %s: "
                      "%zu onsets",
                      name_it ? name.c_str() : "", name_it ? ": " : "", settings.frame_size, onsets.hop_samples,
                      wavelet_kind_name(settings.wavelet).c_str(),
                      o.threshold ? "WT_Onset" : "each level's change and energy, five bands' rise and the levels' swell,",
                      onsets.gap_frames,
                      1000.0 * onsets.gap_frames * onsets.hop_samples / reader.sample_rate(), threshold.c_str(),
                      onsets.samples.size());
        note(o.quiet || global.quiet, text);
    }
}

int run_onsets(const GlobalOptions &global, const OnsetOptions &o) {
    quiet_module_messages(true);
    check_standard_output_for(o.inputs);
    // A single file goes round run_files, so its times carry no name and its exception goes
    // straight to the caller.
    if (o.inputs.size() == 1) {
        onsets_of(global, o, o.inputs[0], false);
        return 0;
    }
    return run_files(o.inputs, o.batch, {}, o.quiet,
                     [&](const std::string &in, const std::string &) { onsets_of(global, o, in, true); });
}

} // namespace

// CLI11 keeps references to the option fields and fills them after this function has returned, so
// the options live in a shared_ptr that the returned action holds too. The global options are
// captured by reference and must outlive the command.
Command add_onsets_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<OnsetOptions>();
    CLI::App *onsets = app.add_subcommand("onsets", "Print the onset times found in the wavelet levels, one per line");
    onsets
        ->add_option("input", options->inputs,
                     "the sound file (channels are mixed to mono; - for standard input); several for a batch")
        ->type_name("IN")
        ->required();
    add_batch_options(*onsets, options->batch, false);
    onsets->add_flag("-q,--quiet", options->quiet, "no progress bar");
    onsets
        ->add_option("--threshold", options->threshold,
                     "fixed threshold on the mean absolute change between frames, with the input scaled to a peak "
                     "of 1: a higher one finds fewer onsets. The useful values lie between about 0.01 (nearly "
                     "every change counts) and 0.1 (few or none pass), and the right one depends on the material; "
                     "the default, one that follows the signal, suits most")
        ->type_name("T")
        ->check(finite_number)
        ->check(CLI::Range(0.0f, 100.0f));
    // Kept as text because of the unit; set_gap reads and checks it when the command runs, not
    // while the command line is parsed.
    onsets
        ->add_option("--gap", options->gap,
                     "the least time between onsets: seconds (0.02), or with a unit, 20ms or 15frames (analysis "
                     "frames, one a hop apart); default: the whole frames within 45 ms")
        ->type_name("SECONDS");
    onsets->add_option("--frame", options->frame, "frame size in samples, a power of two")
        ->capture_default_str()
        ->check(CLI::IsMember({64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384}));
    // The finite check is there beside the range because NaN is neither below nor above a bound.
    onsets->add_option("--hop", options->hop, "hop as a fraction of the frame size")
        ->capture_default_str()
        ->check(finite_number)
        ->check(CLI::Range(0.0f, 1.0f));
    onsets->add_option("--wavelet", options->wavelet, std::string("the wavelet: ") + wavelet_values_text)
        ->capture_default_str();
    onsets->add_option("--time", options->time, "unit of the times printed")
        ->capture_default_str()
        ->check(CLI::IsMember({"samples", "ms", "seconds"}));
    // The range starts at 1, so the field's 0 can only mean that the option was not given.
    onsets
        ->add_option("--threads", options->threads,
                     "threads that measure the file's frames side by side, a stretch of the file each (default: "
                     "one per core the command may use, at most eight; with several files, one per file); the onsets are the same "
                     "for any number")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
    onsets->add_flag("-v,--verbose", options->verbose, "also print the analysis, gap and threshold used on stderr");
    onsets->footer(help_footer("Each time is the start of the newest hop of a frame marked as an onset, moved back to where "
                               "the signal's high-frequency energy starts to climb (within 15 ms). Each frame of a DWT is "
                               "measured level by level: its mean absolute change from the frame before (WT_Onset's measure) "
                               "and its energy. A frame is an onset where five bands of levels rise over their own recent "
                               "peaks, or where the levels' energy swells a factor e above the loudest of the 40 ms that ended "
                               "25 ms before (a bowed or blown note, or one entering over another still sounding); with "
                               "--threshold, where WT_Onset's measure of the whole frame is above it. "
                               "With several files, each line is the file's name, a tab and the time, file by file in "
                               "the order given; --jobs files are read at a time. The file is read in two passes (its peak and "
                               "the measures, then the signal around each onset), in constant memory; standard input or a FIFO is first "
                               "copied into an unnamed temporary file (in $TMPDIR, else /tmp).",
                               {{"norvane onsets drums.wav", "the onset times in seconds, one per line"},
                                {"norvane onsets drums.wav --time ms --threshold 0.05 --gap 0.1",
                                 "in milliseconds, with a fixed threshold, at least 0.1 s apart"}}));
    return {onsets, [&global, options] { return run_onsets(global, *options); }};
}

} // namespace norvane::cli

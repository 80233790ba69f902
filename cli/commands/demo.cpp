// norvane demo: denoises a test signal it makes itself, and shows by how
// much the signal-to-noise ratio improves.
#include "command.h"

#include "tools/graph/chain_parser.h"
#include "tools/analysis/demo_signal.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/sound/output_file.h"
#include "tools/analysis/render_job.h"
#include "tools/sound/sound_file.h"
#include "tools/sound/checked_output.h"

#include <cstdio>
#include <filesystem>

namespace norvane::cli {

namespace {

// The signal has 48000 * 4 = 192000 samples. The frame and block sizes also set the latency, 1024
// - 64 = 960 samples, so frame_size must stay the one written into the chain and block_size the
// one the chain runs at.
constexpr double sample_rate = 48000.0;
constexpr double seconds = 4.0;
constexpr int frame_size = 1024;
constexpr int block_size = 64;

// These defaults are also what --help shows, through capture_default_str.
struct DemoOptions {
    std::string directory = "demo-output";
    float threshold = 0.07f;
    float noise = 0.05f;
    bool quiet = false;
};

// The text goes both to the chain parser and into the printed summary, so the user sees the very
// chain that was run.
std::string demo_chain(float threshold) {
    return "DWT frame=" + std::to_string(frame_size) +
           " hop=0.5 window=sine wavelet=daub20 | WT_SoftThreshold threshold=" + format_number(threshold) +
           " first=1 | IDWT";
}

// The chain delays its input by a frame less a block; the written result
// is shifted back so that it lines up with the noisy file.
Audio without_latency(const Audio &audio, std::size_t latency, std::size_t frames) {
    Audio aligned = audio;
    std::vector<float> &channel = aligned.channels[0];
    // The channel must hold at least `latency` samples, which the tail asked for in run_demo
    // provides. With 192960 samples, dropping the first 960 leaves 192000, the length of the noisy
    // file; resize then makes the length exact, cutting or padding with zeros. Only channel 0 is
    // touched, as the demo is mono.
    channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(latency));
    channel.resize(frames);
    return aligned;
}

// Everything is computed and written to the pending outputs first, then the summary is printed,
// and the files take their places last. A failure on the way leaves earlier results in the
// directory untouched.
int run_demo(const GlobalOptions &global, const DemoOptions &o) {
    quiet_module_messages(o.quiet);
    quiet_warnings(o.quiet);
    // The demo reads no file, so only standard output itself is tested.
    if (!o.quiet) check_standard_output_for({});
    const auto module = open_module(global);
    std::error_code error;
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(o.directory, error);
    if (error) throw InputError(o.directory + ": cannot make the directory: " + error.message());

    const DemoSignal signal = make_demo_signal(sample_rate, seconds, o.noise, 1);
    const std::string chain = demo_chain(o.threshold);
    const auto latency = static_cast<std::size_t>(frame_size - block_size);
    const std::string dir = o.directory + "/";
    // The four targets are made before the render, and their final names are not replaced until
    // commit_all.
    OutputTarget clean_file(dir + "clean.wav"), noisy_file(dir + "noisy.wav"), denoised_file(dir + "denoised.wav"),
        png_file(dir + "scalogram.png");

    RenderRequest request;
    // Without these extra frames the last 960 samples of the input would still be inside the chain
    // when the render ends.
    request.tail_frames = latency;
    // Asks for the coefficients at the IDWT, which come after the threshold unit. It is also what
    // fills result.scalogram, used below without a test.
    request.scalogram_at = "IDWT";
    const RenderResult result = render_graph(parse_chain(chain, 1), *module, signal.noisy, request);
    // The noisy signal lines up with the clean one, so its offset is 0; the rendered one runs late
    // and is compared from `latency` on. Without that offset the delay itself would count as
    // noise.
    const double before = snr_db(signal.clean.channels[0], signal.noisy.channels[0], 0);
    const double after = snr_db(signal.clean.channels[0], result.output.channels[0], latency);

    write_sound_file(clean_file, signal.clean);
    write_sound_file(noisy_file, signal.noisy);
    write_sound_file(denoised_file, without_latency(result.output, latency, signal.noisy.frames()));
    write_png(png_file, *result.scalogram);
    // The summary is out before the files replace anything: a standard
    // output that fails leaves the directory as it was.
    if (!o.quiet) {
        std::printf("Test signal: %.0f s at %.0f Hz, tones and clicks plus white noise (sd %s)\n", seconds, sample_rate,
                    format_number(o.noise).c_str());
        std::printf("Denoised by: %s\n\n", chain.c_str());
        std::printf("  signal        SNR (dB)\n");
        std::printf("  noisy         %8.2f\n", before);
        std::printf("  denoised      %8.2f\n", after);
        // Both figures are in dB, so their difference is the gain; the + in the format shows the
        // sign even when the result is better.
        std::printf("  improvement   %+8.2f\n\n", after - before);
        std::printf("Wrote %sclean.wav, noisy.wav, denoised.wav (latency of %zu samples removed)\n", dir.c_str(),
                    latency);
        std::printf("and scalogram.png (the coefficients after thresholding).\n");
        check_standard_output();
    }
    // One call for the four files, so that they are replaced together after the last step that can
    // be expected to fail.
    commit_all({&clean_file, &noisy_file, &denoised_file, &png_file});
    return 0;
}

} // namespace

// The options are shared with the returned function, because CLI11 fills them after this function
// has returned; `global` is only referenced and must live until the run.
Command add_demo_command(CLI::App &app, const GlobalOptions &global) {
    auto options = std::make_shared<DemoOptions>();
    CLI::App *demo = app.add_subcommand("demo", "Denoise a test signal and show the SNR before and after");
    demo->add_option("-o,--output-dir", options->directory, "directory for the files written")->capture_default_str();
    demo->add_option("--threshold", options->threshold, "soft threshold of the chain")
        ->capture_default_str()
        ->check(finite_number)
        ->check(CLI::Range(0.0f, 10.0f));
    demo->add_option("--noise", options->noise, "standard deviation of the white noise added")
        ->capture_default_str()
        ->check(finite_number)
        ->check(CLI::Range(0.0f, 1.0f));
    demo->add_flag("-q,--quiet", options->quiet, "print nothing but errors");
    demo->footer(help_footer("Makes a test signal, writes it, denoises it with a soft-threshold chain in the host and "
                             "writes the result and a scalogram. Try the same chain on your own file with `norvane "
                             "render --chain`.",
                             {{"norvane demo -o demo", "clean.wav, noisy.wav, denoised.wav and scalogram.png in demo/"},
                              {"norvane demo --noise 0.2 --threshold 0.3", "louder noise, a higher threshold"}}));
    return {demo, [&global, options] { return run_demo(global, *options); }};
}

} // namespace norvane::cli

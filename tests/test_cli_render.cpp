// End-to-end: `norvane render` over graph files and inline chains.
#include "support/cli_support.h"

#include "tools/analysis/scalogram.h"

#include <cmath>
#include <cstring>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

// Renders known signals through the norvane command, reads back the WAV, CSV or PNG files it wrote
// and compares them with values worked out from the input. Graphs are written as JSON files or
// given as inline chains, and most tests rest on a DWT followed by an IDWT returning its input
// late by one frame less one block. The signal helpers are deterministic, so a test can compute
// what it expects from the same samples it wrote. The last test calls band_label directly without
// running the command.
constexpr int rate = 48000;

// A mix of tones and noise that no pair of units passes by accident.
std::vector<float> test_signal(std::size_t frames, unsigned seed) {
    // The same seed gives the same samples, while another seed changes both the noise and the
    // phase of the first tone, so two channels cannot be mistaken for one another. The peak stays
    // under 0.3 + 0.2 + 0.05 = 0.55.
    std::vector<float> x(frames);
    std::uint32_t state = seed;
    for (std::size_t n = 0; n < frames; ++n) {
        // A linear congruential generator that relies on 32-bit wraparound. Its low bits repeat
        // after short periods, so the next line drops eight of them and scales the other 24 to the
        // range from -0.5 up to 0.5.
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        x[n] = static_cast<float>(0.3 * std::sin(0.031 * n + seed) + 0.2 * std::sin(0.0047 * n) + 0.1 * noise);
    }
    return x;
}

Wav mono(std::vector<float> samples) { return Wav{rate, {std::move(samples)}}; }

// Clicks every `period` samples, starting at `first`, in silence.
std::vector<float> clicks(std::size_t frames, std::size_t first, std::size_t period) {
    // A click is 48 samples of alternating sign fading to nothing: 0.8, then -0.8 * 47/48 =
    // -0.783, and so on. One that starts near the end is cut off at the last frame. The period
    // must be above zero or the loop would not advance.
    std::vector<float> x(frames, 0.0f);
    for (std::size_t at = first; at < frames; at += period)
        for (std::size_t i = 0; i < 48 && at + i < frames; ++i)
            x[at + i] = (i % 2 ? -0.8f : 0.8f) * (1.0f - i / 48.0f);
    return x;
}

// Window and wavelet are put into both units from the same arguments, because the IDWT undoes the
// DWT only when the two agree. The frame of 1024 fills the whole buffer.
std::string identity_graph(const std::string &window, double hop, const std::string &wavelet) {
    return R"({"buffers": [{"frames": 1024}], "units": [
        {"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "hop": )" +
           std::to_string(hop) + R"(, "window": ")" + window + R"(", "frame": 1024, "wavelet": ")" + wavelet + R"("}},
        {"id": "y", "unit": "IDWT", "inputs": {"chain": "a", "window": ")" +
           window + R"(", "frame": 1024, "wavelet": ")" + wavelet + R"("}}], "outputs": ["y"]})";
}

TEST(CliRender, DwtToIdwtGivesTheDelayedInput) {
    struct Case {
        const char *window;
        double hop;
        const char *wavelet;
        // What overlapping frames add up to once the window has been applied on the way in and
        // again on the way out. Sine windows at half a frame give sin² + cos² = 1. Hann squared
        // averages 3/8, and at a quarter hop four frames overlap, so 4 * 3/8 = 1.5.
        double gain;
    };
    const Case cases[] = {
        {"none", 1.0, "haar", 1.0},   {"sine", 0.5, "haar", 1.0},       {"sine", 0.5, "daub8", 1.0},
        {"hann", 0.25, "daub4", 1.5}, {"sine", 0.5, "bspline309", 1.0},
    };
    ScratchDir dir;
    const std::vector<float> x = test_signal(8000, 1);
    write_wav(dir / "in.wav", mono(x));
    // The first frame is full when sample 1023 arrives, in the block that starts at 1024 - 64 =
    // 960, and output begins with that block. Input sample 0 therefore comes out at 960.
    const std::size_t delay = 1024 - 64;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.wavelet);
        write_text(dir / "g.json", identity_graph(c.window, c.hop, c.wavelet));
        const CommandResult r =
            run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav out = read_wav(dir / "out.wav");
        ASSERT_EQ(out.channels.size(), 1u);
        ASSERT_EQ(out.frames(), x.size());
        // Until the first frame is complete the output has to be silence, which also rules out a
        // result that is right but early.
        for (std::size_t n = 0; n < delay; ++n)
            ASSERT_NEAR(out.channels[0][n], 0.0f, 1e-6) << "at " << n;
        // The file is as long as the input, so the last 960 input samples never come out and 7040
        // of the 8000 are compared.
        for (std::size_t n = delay; n < x.size(); ++n)
            ASSERT_NEAR(out.channels[0][n], c.gain * x[n - delay], 2e-5) << "at " << n;
    }
}

TEST(CliRender, InlineChainAndTheSameGraphFileRenderIdentically) {
    ScratchDir dir;
    write_wav(dir / "in.wav", mono(test_signal(6000, 2)));
    // The inputs are given by position here, with window and wavelet as numbers. The chains below
    // must land on the same values by name, by position or by default.
    write_text(dir / "g.json", R"({ "block_size": 64, "buffers": [ {"frames": 1024} ],
      "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 0]},
        {"id": "t", "unit": "WT_SoftThreshold", "inputs": ["a", 0.05, 1]},
        {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, 0]} ],
      "outputs": ["y"] })");
    // The first names the settings and leaves IDWT bare, the second gives them by position, and
    // the third mixes a numeric window with a named one and omits the wavelet and first. Equal
    // output shows that the omitted settings resolve to those of the graph file.
    const std::vector<std::string> chains{
        "DWT frame=1024 hop=0.25 window=hann wavelet=daub4 | WT_SoftThreshold threshold=0.05 first=1 | IDWT",
        "DWT 0.25 hann 0 1024 daub4 | WT_SoftThreshold 0.05 1 | IDWT 1 1024 0",
        "DWT hop=0.25 window=1 frame=1024 | WT_SoftThreshold threshold=0.05 | IDWT window=hann",
    };
    ASSERT_EQ(run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "file.wav", "-q"}, dir).status,
              0);
    const Wav from_file = read_wav(dir / "file.wav");
    // Without this, two empty renders would compare equal and the test would pass on nothing.
    ASSERT_GT(from_file.frames(), 0u);
    for (const std::string &chain : chains) {
        SCOPED_TRACE(chain);
        const CommandResult r =
            run_norvane({"render", "--chain", chain, "-i", dir / "in.wav", "-o", dir / "chain.wav", "-q"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Exact float equality with no tolerance, since both routes should build the same graph
        // and do the same arithmetic.
        EXPECT_EQ(read_wav(dir / "chain.wav").channels, from_file.channels);
    }
}

TEST(CliRender, ThreadsShareTheChainsAndLeaveTheOutputAsItWas) {
    // Three chains on buffers of their own (two multiplied into one) and a
    // stereo input run once per channel: every output sample the same, to
    // the bit, with one thread and with four.
    ScratchDir dir;
    write_wav(dir / "in.wav", Wav{rate, {test_signal(20000, 3), test_signal(20000, 4)}});
    // The product m is read back by ya with the window, frame and wavelet of c, the first input of
    // WT_Mul, and not those of t.
    write_text(dir / "g.json", R"({ "block_size": 64, "buffers": [ {"frames": 1024}, {"frames": 512}, {"frames": 1024} ],
      "units": [
        {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 0]},
        {"id": "b", "unit": "DWT", "inputs": [1, "in:0", 0.5, 0, 0, 512, 8]},
        {"id": "c", "unit": "DWT", "inputs": [2, "in:0", 0.5, -1, 0, 1024, 18]},
        {"id": "t", "unit": "WT_SoftThreshold", "inputs": ["a", 0.05, 1]},
        {"id": "w", "unit": "WT_TimeWipe", "inputs": ["b", 0.3]},
        {"id": "m", "unit": "WT_Mul", "inputs": ["c", "t"]},
        {"id": "ya", "unit": "IDWT", "inputs": ["m", -1, 1024, 18]},
        {"id": "yb", "unit": "IDWT", "inputs": ["w", 0, 512, 8]} ],
      "outputs": ["ya", "yb"] })");
    for (const char *threads : {"1", "4"}) {
        const CommandResult r = run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o",
                                             dir / (std::string("t") + threads + ".wav"), "--per-channel",
                                             "--threads", threads, "-q"},
                                            dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Wav one = read_wav(dir / "t1.wav"), four = read_wav(dir / "t4.wav");
    // Two outputs for each of two input channels make four.
    ASSERT_EQ(one.channels.size(), 4u);
    for (std::size_t c = 0; c < one.channels.size(); ++c) {
        ASSERT_EQ(four.channels[c].size(), one.channels[c].size());
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as
        // different. The sizes are checked first so that memcmp stays inside both arrays.
        EXPECT_EQ(std::memcmp(four.channels[c].data(), one.channels[c].data(), one.channels[c].size() * sizeof(float)), 0)
            << "channel " << c;
    }
    // A thread count of zero is a usage error with status 2, not a request for some default.
    const CommandResult bad = run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "x.wav",
                                           "--threads", "0"},
                                          dir);
    EXPECT_EQ(bad.status, 2);
}

TEST(CliRender, ChainRunsOncePerChannelAndInputsJoinTheirChannels) {
    ScratchDir dir;
    const std::vector<float> left = test_signal(4000, 3), right = test_signal(4000, 4);
    write_wav(dir / "stereo.wav", Wav{rate, {left, right}});
    write_wav(dir / "left.wav", mono(left));
    write_wav(dir / "right.wav", mono(right));
    const std::string chain = "DWT frame=512 hop=0.5 window=sine wavelet=haar | IDWT";
    // With a frame of 512 and blocks of 64 the delay is 448 samples.
    const std::size_t delay = 512 - 64;
    // One stereo file and two mono files must give the same two output channels, left first, so
    // the order of the -i options sets the channel order.
    for (const std::vector<std::string> &inputs :
         {std::vector<std::string>{"-i", dir / "stereo.wav"}, {"-i", dir / "left.wav", "-i", dir / "right.wav"}}) {
        std::vector<std::string> args{"render", "--chain", chain, "-o", dir / "out.wav", "-q"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const CommandResult r = run_norvane(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav out = read_wav(dir / "out.wav");
        ASSERT_EQ(out.channels.size(), 2u);
        // Distinct signals on the two sides make a swap or a mix of channels fail here.
        for (std::size_t n = delay; n < left.size(); ++n) {
            ASSERT_NEAR(out.channels[0][n], left[n - delay], 2e-5);
            ASSERT_NEAR(out.channels[1][n], right[n - delay], 2e-5);
        }
    }
}

TEST(CliRender, TailAndBlockSizeShapeTheRender) {
    ScratchDir dir;
    const std::vector<float> x = test_signal(3000, 5);
    write_wav(dir / "in.wav", mono(x));
    struct Case {
        std::vector<std::string> extra;
        std::size_t frames;
        std::size_t delay;
    };
    // A tail in seconds adds frames at 48000 Hz: 0.05 gives 2400 and 0.1 gives 4800. A larger
    // block shortens the delay, as a frame is complete in a block that starts earlier: 1024 - 256
    // = 768 against 960 at the default of 64.
    const Case cases[] = {
        {{}, 3000, 1024 - 64},
        {{"--tail", "0.05"}, 3000 + 2400, 1024 - 64},
        {{"--block-size", "256"}, 3000, 1024 - 256},
        {{"--block-size", "128", "--tail", "0.1"}, 3000 + 4800, 1024 - 128},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{
            "render", "--chain", "DWT frame=1024 hop=0.5 | IDWT", "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult r = run_norvane(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav out = read_wav(dir / "out.wav");
        ASSERT_EQ(out.frames(), c.frames);
        // Two limits apply. Without a tail the file ends first and 3000 - 960 = 2040 samples are
        // compared; with a tail longer than the delay all 3000 input samples come out and are
        // checked.
        for (std::size_t n = c.delay; n < x.size() + c.delay && n < out.frames(); ++n)
            ASSERT_NEAR(out.channels[0][n], x[n - c.delay], 2e-5) << "at " << n;
    }
}

// At control rate a DWT takes the block's first sample and an IDWT gives
// one value per block, which the output file holds over the block.
TEST(CliRender, ControlRateInputAndOutputFollowTheBlocks) {
    ScratchDir dir;
    // 160 blocks of 64 samples, which at control rate is a signal of just 160 values.
    const std::vector<float> x = test_signal(64 * 160, 6);
    write_wav(dir / "in.wav", mono(x));
    write_text(dir / "g.json", R"({"buffers": [{"frames": 64}], "units": [
        {"id": "a", "unit": "DWT", "rate": "control", "inputs": [0, "in:0@control", 1, -1, 0, 64, "haar"]},
        {"id": "y", "unit": "IDWT", "rate": "control", "inputs": ["a", -1, 64, "haar"]}], "outputs": ["y"]})");
    const CommandResult r =
        run_norvane({"render", dir / "g.json", "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav out = read_wav(dir / "out.wav");
    // The frame is 64 values long and one value arrives per block, so it fills in the 64th block,
    // number 63. This is the audio-rate rule of frame less block with a block of one value.
    const std::size_t delay_blocks = 63;
    // Block 63 must hold x[0] over its 64 samples, and block 159 must hold x[96 * 64].
    for (std::size_t b = delay_blocks; b < 160; ++b)
        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_NEAR(out.channels[0][b * 64 + i], x[(b - delay_blocks) * 64], 2e-6) << "block " << b;
}

// Splits on plain commas and knows nothing of quotes. A trailing empty cell is dropped, because
// getline finds nothing after the last comma, so callers should check a row's size before
// indexing.
std::vector<std::vector<std::string>> read_csv(const std::string &path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(read_text(path));
    for (std::string line; std::getline(text, line);) {
        rows.emplace_back();
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            rows.back().push_back(cell);
    }
    return rows;
}

TEST(CliRender, CsvHoldsTheOnsetValuesOfClicks) {
    ScratchDir dir;
    // Clicks fall at 6000, 18000, 30000 and 42000 of the 48000 samples, hence the four onsets
    // expected below.
    const std::size_t first = 6000, period = 12000;
    write_wav(dir / "clicks.wav", mono(clicks(48000, first, period)));
    write_text(dir / "g.json", R"({"buffers": [{"frames": 1024}], "units": [
        {"id": "a", "unit": "DWT", "inputs": {"buffer": 0, "in": "in:0", "hop": 0.25, "window": "hann", "frame": 1024}},
        {"id": "onset", "unit": "WT_Onset", "inputs": {"chain": "a", "threshold": 0.0005, "gap": 8}},
        {"id": "level", "unit": "WT_ModulusSum", "inputs": ["a"]}], "outputs": ["onset", "level"]})");
    const CommandResult r = run_norvane(
        {"render", dir / "g.json", "-i", dir / "clicks.wav", "-o", dir / "out.wav", "--csv", dir / "c.csv", "-q"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = read_csv(dir / "c.csv");
    // A header and one row per block of 64 samples: 1 + 750.
    ASSERT_EQ(rows.size(), 1u + 48000 / 64);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"block", "time", "onset", "level"}));

    std::vector<double> onset_times;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 4u);
        // Row 0 is the header, so row i belongs to block i - 1, and its time is where that block
        // starts: row 2 is block 1 at 64 / 48000 = 0.00133 seconds.
        EXPECT_EQ(std::stoul(rows[i][0]), i - 1);
        EXPECT_NEAR(std::stod(rows[i][1]), (i - 1) * 64.0 / rate, 1e-6);
        // The unit's value is 1 in a block that reports an onset, and that block's time stands for
        // the onset.
        if (std::stod(rows[i][2]) == 1.0) onset_times.push_back(std::stod(rows[i][1]));
    }
    const CommandResult to_stdout =
        run_norvane({"render", dir / "g.json", "-i", dir / "clicks.wav", "-o", dir / "out.wav", "--csv", "-", "-q"}, dir);
    // The same render with the CSV on standard output must match the file byte for byte, so
    // nothing else may be printed there.
    EXPECT_EQ(to_stdout.out, read_text(dir / "c.csv"));

    // One onset per click, reported once the click has entered a frame.
    ASSERT_EQ(onset_times.size(), 4u);
    for (std::size_t k = 0; k < onset_times.size(); ++k) {
        const double click = static_cast<double>(first + k * period) / rate;
        // A block's time is its start, which can lie before the click inside it: the click at 6000
        // falls in block 93, which starts at 5952. The upper limit allows one whole frame for the
        // click to be noticed.
        EXPECT_GE(onset_times[k], click - 64.0 / rate);
        EXPECT_LE(onset_times[k], click + 1024.0 / rate);
    }
}

TEST(CliRender, ScalogramIsAPngOfTheFramesReachingTheUnit) {
    ScratchDir dir;
    write_wav(dir / "in.wav", mono(test_signal(24000, 7)));
    const std::string chain = "DWT frame=1024 hop=0.25 window=hann | WT_SoftThreshold threshold=0.01 | IDWT";
    // The default, the DWT and the threshold unit are each tried as the place to tap; all three
    // see the same number of frames.
    for (const std::vector<std::string> &at :
         {std::vector<std::string>{}, {"--at", "DWT"}, {"--at", "WT_SoftThreshold"}}) {
        // No -q here, because the frame count is read from the messages on stderr.
        std::vector<std::string> args{"render", "--chain",       chain,         "-i",         dir / "in.wav",
                                      "-o",     dir / "out.wav", "--scalogram", dir / "s.png"};
        args.insert(args.end(), at.begin(), at.end());
        const CommandResult r = run_norvane(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string png = read_text(dir / "s.png");
        // Makes sure that bytes 16 to 23, read below, exist.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        // PNG stores its integers with the high byte first. The cast to uint8_t matters where char
        // is signed, since a byte of 0x80 or more would otherwise spread ones over the upper bits.
        const auto big_endian = [&png](std::size_t offset) {
            return (std::uint32_t(std::uint8_t(png[offset])) << 24) |
                   (std::uint32_t(std::uint8_t(png[offset + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[offset + 2])) << 8) | std::uint32_t(std::uint8_t(png[offset + 3]));
        };
        // Width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
        // so it starts at 16 and the height at 20.
        EXPECT_GT(big_endian(16), 1200u); // IHDR width: the plot and its margins
        EXPECT_GT(big_endian(20), 100u);
        // 24000 samples at a hop of 256 bring 93 frames.
        EXPECT_TRUE(contains(r.err, "93 frames reaching")) << r.err;
    }
}

TEST(CliRender, ScalogramLabelsEachLevelWithItsBandInHertz) {
    const struct {
        int level, levels;
        double rate;
        const char *label;
    } cases[] = {
        {9, 10, 48000, "12k-24k"}, {5, 10, 48000, "750-1.5k"}, {0, 10, 48000, "23-47"},
        {8, 9, 44100, "11k-22.1k"}, {13, 14, 96000, "24k-48k"}, {0, 3, 8000, "500-1k"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(band_label(c.level, c.levels, c.rate), c.label) << c.level << " of " << c.levels << " at " << c.rate;
}

} // namespace
} // namespace norvane::test

#endif

// End-to-end: `norvane denoise` on signals whose clean part and noise are
// known, through the built executable.
#include "support/cli_support.h"

#include <cmath>
#include <random>
#include <regex>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

constexpr int frame = 512; // the default
constexpr int block = 64;
// The chain's own latency, and by default the delay of the thresholded
// chain behind its analysis: four hops of a quarter frame.
constexpr std::size_t fixed_latency = frame - block;
// With the constants above this is 448 + 4 * 128 = 960 samples, which is also the number the tool
// has to print in its report.
constexpr std::size_t latency = fixed_latency + 4 * frame / 4;

// A few tones under 2.5 kHz whose loudness swells and fades, different in
// each channel.
Wav tones(int rate, std::size_t frames, int channels) {
    Wav wav;
    wav.sample_rate = rate;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> x(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The loudness moves between 0.2 and 1.0, and the channel number shifts its phase in
            // radians, so no two channels rise and fall together.
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t + c);
            // The three amplitudes add up to 0.5 at most, which leaves headroom for the noise
            // added later. Only the lowest tone moves with the channel: 220 Hz in channel 0, 250
            // Hz in channel 1.
            x[i] = static_cast<float>(swell * (0.3 * std::sin(2 * M_PI * (220.0 + 30 * c) * t) +
                                               0.15 * std::sin(2 * M_PI * 1250.0 * t + 0.5) +
                                               0.05 * std::sin(2 * M_PI * 2200.0 * t)));
        }
        wav.channels.push_back(std::move(x));
    }
    return wav;
}

// Takes the signal by value, so the caller keeps its clean copy as the reference. One generator
// with a fixed seed runs through all channels in turn: each gets different noise, yet every run of
// the test sees the same samples.
Wav plus_noise(Wav wav, double sd, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sd);
    for (auto &channel : wav.channels)
        for (float &x : channel) x += static_cast<float>(noise(rng));
    return wav;
}

double energy(const std::vector<float> &x, std::size_t from = 0) {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// 10 log10 of the reference's energy over that of the difference.
double snr_db(const std::vector<float> &reference, const std::vector<float> &test) {
    // `test` must be at least as long as `reference`, so callers assert the frame count first.
    // Identical signals give an error of zero and a result of infinity, which still passes a
    // "greater than" check.
    double error = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = static_cast<double>(test[i]) - reference[i];
        error += d * d;
    }
    return 10 * std::log10(energy(reference) / error);
}

// The lag (within +-max_lag) at which `y` best matches `x`.
long best_lag(const std::vector<float> &x, const std::vector<float> &y, long max_lag) {
    long best = 0;
    double best_sum = -1e300;
    // A positive lag means that `y` is late. The search costs (2 * max_lag + 1) passes over `x`,
    // so the range should stay small.
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double sum = 0.0;
        for (long i = 0; i < static_cast<long>(x.size()); ++i) {
            const long j = i + lag;
            // Samples shifted past either end of `y` are left out, and the sum is not scaled for
            // the shorter overlap.
            if (j >= 0 && j < static_cast<long>(y.size())) sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(j)];
        }
        // The strict comparison keeps the earliest lag tried when two sums are equal.
        if (sum > best_sum) best_sum = sum, best = lag;
    }
    return best;
}

struct Denoised {
    CommandResult result;
    Wav wav;
};

// Runs the tool once in `dir` and collects both what it printed and what it wrote. The status is
// left for the caller to check. The output is read even after a refused run, when no out.wav is
// expected, so read_wav has to cope with a missing file.
Denoised denoise(const ScratchDir &dir, const Wav &input, std::vector<std::string> options = {}) {
    write_wav(dir / "in.wav", input);
    std::vector<std::string> args{"denoise", dir / "in.wav", "-o", dir / "out.wav"};
    args.insert(args.end(), options.begin(), options.end());
    Denoised d{run_norvane(args, dir), {}};
    d.wav = read_wav(dir / "out.wav");
    return d;
}

TEST(Denoise, KeepsLengthChannelsRateAndLevelOfACleanSignal) {
    struct Case {
        int rate;
        std::size_t frames;
        int channels;
    };
    // The lengths matter as much as the rates: 30001 frames are 468 blocks of 64 and 49 samples
    // over, so the tool must trim its output to the exact count, while 48000 and 200000 divide
    // evenly.
    const Case cases[] = {
        {48000, 48000, 1},
        {44100, 30001, 2}, // not a whole number of blocks
        {22050, 700, 3},   // shorter than one frame
        {96000, 200000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames, " +
                     std::to_string(c.channels) + " channels");
        ScratchDir dir;
        const Wav clean = tones(c.rate, c.frames, c.channels);
        const Denoised d = denoise(dir, clean, {"--quiet"});
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        EXPECT_EQ(d.result.out, "");
        EXPECT_EQ(d.wav.sample_rate, c.rate);
        ASSERT_EQ(d.wav.channels.size(), clean.channels.size());
        ASSERT_EQ(d.wav.frames(), c.frames);
        for (std::size_t k = 0; k < clean.channels.size(); ++k) {
            // Level alone would miss a delayed or distorted output, so the SNR is checked as well.
            // 0.2 dB allows about 5% in energy, and 30 dB allows an error of a thousandth of the
            // clean energy. The SNR also relies on the output being aligned by default.
            const double level_db = 10 * std::log10(energy(d.wav.channels[k]) / energy(clean.channels[k]));
            EXPECT_NEAR(level_db, 0.0, 0.2) << "channel " << k;
            EXPECT_GT(snr_db(clean.channels[k], d.wav.channels[k]), 30.0) << "channel " << k;
        }
    }
}

// The noise pass over a long input reads whole frames and stops before
// a last partial one; the file is complete all the same, whatever its
// length. Frames of 128 make the input long (4096 frames) at half a
// million samples.
TEST(Denoise, ACompleteFileOfAnyLengthIsNotCalledShort) {
    constexpr std::size_t tiles = 4096 * 128;
    for (const std::size_t frames : {tiles - 1, tiles, tiles + 1, tiles + 96, tiles + 127, 2 * tiles + 4000}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        ScratchDir dir;
        const Denoised d = denoise(dir, plus_noise(tones(8000, frames, 1), 0.01, 7),
                                   {"--frame", "128", "--hop", "0.5", "--fixed"});
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        EXPECT_FALSE(contains(d.result.err, "warning")) << d.result.err;
        EXPECT_EQ(d.wav.frames(), frames);
    }
}

TEST(Denoise, RemovesMostOfAWhiteNoiseAndEstimatesItsLevel) {
    struct Case {
        const char *what;
        double signal; // scale of the tones; 0 for the noise alone
        double sd;
        double most_left_db;   // output energy over input energy, noise alone
        double least_gain_db;  // SNR improvement, tones in noise
    };
    const Case cases[] = {
        {"noise alone", 0.0, 0.1, -20.0, 0.0},
        {"quiet noise alone", 0.0, 0.001, -20.0, 0.0},
        {"tones in noise at about 5 dB SNR", 1.0, 0.08, 0.0, 6.0},
        {"tones in noise at about 15 dB SNR", 1.0, 0.025, 0.0, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Wav clean = tones(48000, 96000, 1);
        // A scale of 0 turns the tones into silence, so the noisy input is then the noise and
        // nothing else.
        for (float &x : clean.channels[0]) x *= static_cast<float>(c.signal);
        const Wav noisy = plus_noise(clean, c.sd, 7);
        const Denoised d = denoise(dir, noisy);
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        ASSERT_EQ(d.wav.frames(), noisy.frames());

        std::smatch noise;
        ASSERT_TRUE(std::regex_search(d.result.out, noise, std::regex(R"(Noise level ([0-9.e+-]+))"))) << d.result.out;
        // The estimate is divided by the true deviation, so the same 5% tolerance holds for 0.1
        // and for 0.001.
        EXPECT_NEAR(std::stod(noise[1]) / c.sd, 1.0, 0.05) << d.result.out;
        // Silence as a reference has no energy and so no usable SNR. These cases compare output
        // with input energy instead, where -20 dB means that at most a hundredth is left.
        if (c.signal == 0.0) {
            const double left_db = 10 * std::log10(energy(d.wav.channels[0]) / energy(noisy.channels[0]));
            EXPECT_LT(left_db, c.most_left_db);
        } else {
            const double gain = snr_db(clean.channels[0], d.wav.channels[0]) - snr_db(clean.channels[0], noisy.channels[0]);
            EXPECT_GT(gain, c.least_gain_db);
        }
    }
}

// White noise through a low-pass at `cutoff` Hz (a Blackman-windowed sinc:
// some 75 dB down above the cutoff), as a telephone line leaves it.
std::vector<float> band_limited_noise(int rate, std::size_t frames, double sd, double cutoff, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, sd);
    constexpr int taps = 255, half = taps / 2;
    std::vector<double> h(taps), white(frames + taps);
    const double fc = cutoff / rate;
    for (int n = 0; n < taps; ++n) {
        const double x = n - half;
        const double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        h[static_cast<std::size_t>(n)] =
            sinc * (0.42 - 0.5 * std::cos(2 * M_PI * n / (taps - 1)) + 0.08 * std::cos(4 * M_PI * n / (taps - 1)));
    }
    for (double &x : white) x = normal(rng);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * white[i + n];
        out[i] = static_cast<float>(sum);
    }
    return out;
}

TEST(Denoise, ReadsTheNoiseOfABandLimitedRecordingWhereTheNoiseIs) {
    // Noise that stops at 8 kHz leaves the finest level (12 - 24 kHz at 48
    // kHz) empty: the noise is read from the next level, which holds it,
    // and the user is told. Its in-band density is that of a white noise of
    // deviation 0.05; the 6 - 12 kHz level holds it from 6 to 8 kHz.
    ScratchDir dir;
    Wav noisy = tones(48000, 4 * 48000, 1);
    const std::vector<float> noise = band_limited_noise(48000, noisy.frames(), 0.05, 8000.0, 5);
    for (std::size_t i = 0; i < noise.size(); ++i) noisy.channels[0][i] += noise[i];
    for (const char *mode : {"--fixed", "--smooth"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> options{mode};
        if (std::string(mode) == "--smooth") options.push_back("3");
        const Denoised d = denoise(dir, noisy, options);
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        EXPECT_TRUE(contains(d.result.err, "almost no noise above 12000 Hz")) << d.result.err;
        EXPECT_TRUE(contains(d.result.out, "from level 7 (6000 - 12000 Hz)")) << d.result.out;
        std::smatch level;
        ASSERT_TRUE(std::regex_search(d.result.out, level, std::regex(R"(Noise level ([0-9.e+-]+))"))) << d.result.out;
        const double db = 20 * std::log10(std::stod(level[1]) / 0.05);
        EXPECT_GT(db, -6.0) << d.result.out;
        EXPECT_LT(db, 1.0) << d.result.out;
    }
    // Noise over the whole band: read from the finest level, no warning.
    const Denoised white = denoise(dir, plus_noise(tones(48000, 48000, 1), 0.05, 3));
    EXPECT_FALSE(contains(white.result.err, "warning")) << white.result.err;
    EXPECT_TRUE(contains(white.result.out, "from the finest level")) << white.result.out;
}

TEST(Denoise, AlignsItsOutputWithItsInputUnlessAskedNotTo) {
    // At strength 0 the chain is DWT and IDWT alone: the output must be the
    // input itself, or the input late by the latency.
    struct Case {
        std::vector<std::string> options;
        std::size_t lag;
        bool exact;
    };
    // The lags follow from the default frame: 960 in full, 448 with --fixed, and 448 + 128 = 576
    // when --smooth 0 leaves a single quarter frame of delay. Cases with another frame size stay
    // aligned, so they expect 0 and need no constants of their own.
    const std::vector<Case> cases = {
        {{"--strength", "0"}, 0, true},
        {{"--strength", "0", "--no-align"}, latency, true},
        {{"--strength", "0", "--no-align", "--fixed"}, fixed_latency, true},
        {{"--strength", "0", "--no-align", "--smooth", "0"}, fixed_latency + frame / 4, true},
        {{"--strength", "0", "--hop", "0.5"}, 0, true},
        {{"--strength", "0", "--hop", "1", "--frame", "256"}, 0, true},
        {{}, 0, false},
        {{"--no-align"}, latency, false},
        {{"--fixed"}, 0, false},
        {{"--frame", "4096", "--hop", "0.125", "--wavelet", "daub4"}, 0, false},
    };
    const Wav noisy = plus_noise(tones(48000, 48000, 1), 0.05, 3);
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &o : c.options) name += o + " ";
        SCOPED_TRACE(name.empty() ? "defaults" : name);
        ScratchDir dir;
        const Denoised d = denoise(dir, noisy, c.options);
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        const std::vector<float> &in = noisy.channels[0], &out = d.wav.channels[0];
        ASSERT_EQ(out.size(), in.size());
        // The range of 1024 samples either way has to exceed the largest lag expected, 960; a
        // longer latency could not be found.
        EXPECT_EQ(best_lag(in, out, 2 * frame), static_cast<long>(c.lag));
        // Thresholding alters the samples, so those cases can only be judged by their best lag.
        if (!c.exact) continue;
        // The output is as long as the input, so a late output loses the input's last `lag`
        // samples. At a lag of 960, 47040 of the 48000 samples are compared.
        for (std::size_t i = 0; i + c.lag < in.size(); ++i)
            ASSERT_NEAR(out[i + c.lag], in[i], 2e-5f) << "sample " << i;
    }
}

TEST(Denoise, ReportsTheNoiseLevelAndEachLevelsThreshold) {
    ScratchDir dir;
    const Denoised d = denoise(dir, plus_noise(tones(48000, 48000, 2), 0.05, 5));
    ASSERT_EQ(d.result.status, 0) << d.result.err;
    const std::string &out = d.result.out;
    EXPECT_TRUE(contains(out, "Channel 1: Noise level")) << out;
    EXPECT_TRUE(contains(out, "Channel 2: Noise level")) << out;
    EXPECT_TRUE(contains(out, "latency of " + std::to_string(latency) + " samples")) << out;
    // A line per scale level and channel: level, indices, band, signal,
    // threshold and what its unit adds; the finest level comes first.
    const std::regex row(R"(\n +([0-9]+) +([0-9]+)(?: - ([0-9]+))? +([0-9]+) - ([0-9]+) +([0-9.e+-]+) +([0-9.e+-]+) +([0-9.e+-]+))");
    std::vector<int> levels;
    std::vector<double> totals;
    // Each match starts with a newline but stops before the next one, so adjacent rows are all
    // found. Group 3 is optional because a level may hold a single index.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it) {
        levels.push_back(std::stoi((*it)[1]));
        totals.push_back(std::stod((*it)[7]));
    }
    constexpr int levels_per_frame = 9; // log2 of the frame
    ASSERT_EQ(levels.size(), 2u * levels_per_frame) << out;
    // Rows run from level 8 down to 0 and then start over: k = 0 gives 8, k = 8 gives 0, and k = 9
    // is level 8 of the second channel.
    for (std::size_t k = 0; k < levels.size(); ++k)
        EXPECT_EQ(levels[k], levels_per_frame - 1 - static_cast<int>(k % levels_per_frame));
    for (std::size_t k = 1; k < totals.size(); ++k) {
        if (k % levels_per_frame == 0) continue; // the next channel's finest level
        EXPECT_LE(totals[k], totals[k - 1]) << "thresholds must not rise toward coarse levels";
    }
}

TEST(Denoise, MeasuresTheNoiseOnAProfileOrAStretchOfTheInput) {
    // Half a second of noise alone, then the tones under the same noise:
    // the stretch, or a file of the noise, gives the noise's level.
    ScratchDir dir;
    Wav clean = tones(48000, 96000, 1);
    for (std::size_t i = 0; i < 24000; ++i) clean.channels[0][i] = 0.0f;
    const Wav noisy = plus_noise(clean, 0.03, 5);
    Wav silence;
    silence.sample_rate = 48000;
    silence.channels = {std::vector<float>(48000, 0.0f)};
    const Wav noise = plus_noise(silence, 0.03, 6);
    write_wav(dir / "noise.wav", noise);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--profile-from", "0:0.5"}, std::vector<std::string>{"--profile", dir / "noise.wav"}}) {
        SCOPED_TRACE(options[0]);
        const Denoised d = denoise(dir, noisy, options);
        ASSERT_EQ(d.result.status, 0) << d.result.err;
        EXPECT_NE(d.result.out.find("measured on the noise profile"), std::string::npos) << d.result.out;
        std::smatch level;
        ASSERT_TRUE(std::regex_search(d.result.out, level, std::regex(R"(Noise level ([0-9.e+-]+))"))) << d.result.out;
        EXPECT_NEAR(std::stod(level[1]) / 0.03, 1.0, 0.05) << d.result.out;
        EXPECT_GT(snr_db(clean.channels[0], d.wav.channels[0]), snr_db(clean.channels[0], noisy.channels[0]) + 4.0);
    }
}

TEST(Denoise, RefusesSettingsTheChainCannotUse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--hop", "0.3"}, {"--hop", "0"}, {"--frame", "100"}, {"--strength", "-1"},
        {"--wavelet", "daub5"}, {"--hop", "0.03125", "--frame", "1024"}, // a hop below one block
        {"--blend", "1.5"}, {"--blend", "-0.1"},
        {"--profile-from", "0.05"}, {"--profile-from", "0.05:0.01"}, {"--profile-from", "0:1"}, // past the end
        {"--profile-from", "x:0.05"}, {"--profile-from", "0:0.05", "--profile", "in.wav"},
        {"--causal", "--fixed"}, {"--causal-span", "0"},
    };
    const Wav input = tones(48000, 4800, 1);
    for (const auto &options : cases) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        ScratchDir dir;
        const Denoised d = denoise(dir, input, options);
        EXPECT_EQ(d.result.status, 2) << d.result.err;
        EXPECT_FALSE(d.result.err.empty());
        EXPECT_EQ(dir.files(), std::vector<std::string>{"in.wav"}) << "nothing written";
    }
}

} // namespace
} // namespace norvane::test

#endif

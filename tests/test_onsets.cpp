// End-to-end: `norvane onsets` with its defaults on clicks at known times,
// through the built executable.
#include "support/cli_support.h"

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#ifdef NORVANE_CLI_PATH

namespace norvane::test {
namespace {

constexpr int hop = 64; // the default: a sixteenth of a 1024-sample frame
constexpr double start_hops = 4.0;

struct Click {
    double seconds;
    double amplitude;
};

// A click: a 2 ms burst of decaying noise, as a stick or a rim shot gives.
void add_click(std::vector<float> &x, int rate, const Click &c, std::mt19937 &rng) {
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const auto at = static_cast<std::size_t>(std::lround(c.seconds * rate));
    const auto length = static_cast<std::size_t>(rate / 500);
    for (std::size_t i = 0; i < length && at + i < x.size(); ++i)
        x[at + i] += static_cast<float>(c.amplitude * std::exp(-5.0 * static_cast<double>(i) / static_cast<double>(length)) * noise(rng));
}

std::vector<double> onset_times(const std::string &out) {
    std::vector<double> times;
    std::istringstream lines(out);
    for (double t; lines >> t;) times.push_back(t);
    return times;
}

struct Case {
    const char *what;
    int rate;
    int channels;
    double hum;   // amplitude of a 110 Hz tone under the clicks
    double noise; // standard deviation of a white noise under them
    std::vector<Click> clicks;
};

// Runs `norvane onsets` with its defaults on each case and checks that it
// reports each click once, within `hops` hops of its time. A hum or noise
// starts the file, and that is an onset too (as onset tools report it);
// the window hides the first frames' newest samples, so it counts from a
// few hops in.
void expect_onsets(const std::vector<Case> &cases, double hops) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 1.0);
        Wav wav;
        wav.sample_rate = c.rate;
        const auto frames = static_cast<std::size_t>((c.clicks.back().seconds + 0.3) * c.rate);
        for (int k = 0; k < c.channels; ++k) {
            std::vector<float> x(frames);
            for (std::size_t i = 0; i < frames; ++i)
                x[i] = static_cast<float>(c.hum * std::sin(2 * M_PI * 110.0 * static_cast<double>(i) / c.rate) +
                                          c.noise * noise(rng));
            for (const Click &click : c.clicks) add_click(x, c.rate, click, rng);
            wav.channels.push_back(std::move(x));
        }
        std::vector<double> expected, tolerance;
        if (c.hum > 0.0 || c.noise > 0.0) {
            expected.push_back(0.0);
            tolerance.push_back(start_hops * hop / c.rate);
        }
        for (const Click &click : c.clicks) {
            expected.push_back(click.seconds);
            tolerance.push_back(hops * hop / c.rate);
        }

        ScratchDir dir;
        write_wav(dir / "clicks.wav", wav);
        const CommandResult r = run_norvane({"onsets", dir / "clicks.wav"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> times = onset_times(r.out);
        ASSERT_EQ(times.size(), expected.size()) << r.out;
        for (std::size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k], expected[k], tolerance[k]) << "onset " << k;
    }
}

TEST(Onsets, FindsClicksAtKnownTimesWithinOneHop) {
    expect_onsets(
        {
            {"even clicks in silence", 48000, 1, 0.0, 0.0, {{0.3, 0.8}, {0.8, 0.8}, {1.3, 0.8}, {1.8, 0.8}}},
            {"a click 20 dB softer than the others", 48000, 1, 0.0, 0.0,
             {{0.25, 0.9}, {0.5, 0.9}, {0.75, 0.09}, {1.1, 0.9}}},
            {"clicks over a quiet noise, in stereo", 44100, 2, 0.0, 0.002,
             {{0.35, 0.6}, {0.7, 0.4}, {1.2, 0.6}, {1.6, 0.3}}},
            // White noise fills every level alike, and the coarse levels'
            // few coefficients swing widely from frame to frame: their rises
            // must not pass for onsets.
            {"clicks over a louder noise", 48000, 1, 0.0, 0.01, {{0.4, 0.6}, {0.9, 0.5}, {1.5, 0.6}, {1.9, 0.4}}},
            {"clicks at 96 kHz", 96000, 1, 0.0, 0.0, {{0.3, 0.8}, {0.6, 0.4}, {0.9, 0.8}}},
            {"clicks at 22.05 kHz", 22050, 1, 0.0, 0.0, {{0.3, 0.5}, {0.6, 0.8}, {0.9, 0.5}}},
        },
        1.0);
}

// Two seconds of mono audio at 48 kHz, the sample at t seconds f(t).
Wav two_seconds(const std::function<double(double)> &f) {
    Wav wav;
    wav.sample_rate = 48000;
    std::vector<float> x(2 * 48000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(f(static_cast<double>(i) / 48000));
    wav.channels.push_back(std::move(x));
    return wav;
}

// `norvane onsets` with its defaults on `wav`: the times it printed.
void onsets_of(const Wav &wav, std::vector<double> &times) {
    ScratchDir dir;
    write_wav(dir / "sound.wav", wav);
    const CommandResult r = run_norvane({"onsets", dir / "sound.wav"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    times = onset_times(r.out);
}

std::string listed(const std::vector<double> &times) {
    std::ostringstream text;
    for (const double t : times) text << t << " ";
    return text.str();
}

// Finds the onsets of `wav`, a sound sustained from the start with two
// soft notes entering over it at 0.6 and 1.2 s: exactly those three.
void expect_start_and_two_notes(const Wav &wav) {
    std::vector<double> times;
    onsets_of(wav, times);
    ASSERT_EQ(times.size(), 3u) << listed(times);
    EXPECT_NEAR(times[0], 0.0, 0.01);
    EXPECT_NEAR(times[1], 0.6, 0.015);
    EXPECT_NEAR(times[2], 1.2, 0.015);
}

// The Hann window hides the newest hop of a frame, so an onset that must
// rise above what came just before it counts from a later frame.
TEST(Onsets, FindsASoftHighNoteOverALoudSustainedOne) {
    // A bright 110 Hz note sounds throughout; soft 2.6 kHz plucks start over
    // it. Over the whole frame the sustained note's own change hides them;
    // in the fine levels they stand out.
    expect_start_and_two_notes(two_seconds([](double t) {
        double v = 0.0;
        for (int k = 1; k <= 11; ++k) v += 0.3 / k * std::sin(2 * M_PI * 110.0 * k * t + k);
        for (const double at : {0.6, 1.2})
            if (t >= at) v += (at < 1.0 ? 0.08 : 0.05) * std::exp(-(t - at) / 0.08) * std::sin(2 * M_PI * 2637.0 * (t - at));
        return 0.6 * v;
    }));
}

// The reverse: a soft low note under a loud high tone sustained
// throughout. Over the whole frame the tone's own change hides it, and the
// fine levels do not hold it; the coarse levels, where it rises against
// their own recent peak, do.
TEST(Onsets, FindsASoftLowNoteUnderALoudSustainedHighOne) {
    for (const double pitch : {98.0, 147.0, 220.0}) {
        SCOPED_TRACE(pitch);
        expect_start_and_two_notes(two_seconds([pitch](double t) {
            double v = 0.0;
            for (int k = 1; k <= 6; ++k) v += 0.3 / k * std::sin(2 * M_PI * 1320.0 * k * t + k);
            for (const double at : {0.6, 1.2}) {
                if (t < at) continue;
                const double u = t - at;
                double note = 0.0;
                for (int k = 1; k <= 3; ++k) note += std::sin(2 * M_PI * pitch * k * u) / (1 << (k - 1));
                v += (at < 1.0 ? 0.08 : 0.05) * std::exp(-u / 0.3) * note;
            }
            return 0.6 * v;
        }));
    }
}

// Held tones whose level and pitch keep moving, as an organ's rotary
// speaker or a bowed string's vibrato move them: one onset each, where the
// tone starts, and none for as long as it is held.
TEST(Onsets, AHeldToneWithTremoloOrVibratoGivesOneOnset) {
    struct Held {
        const char *what;
        double tremolo; // depth of the level's swing
        double vibrato; // depth of the pitch's swing
        double rate;    // of both, per second
    };
    for (const Held h : {Held{"organ, rotary speaker", 0.3, 0.004, 6.7}, Held{"organ, slow rotor", 0.5, 0.002, 0.8},
                         Held{"bowed string, vibrato", 0.1, 0.012, 5.5}}) {
        SCOPED_TRACE(h.what);
        double phase = 0.0;
        const Wav wav = two_seconds([&](double t) {
            const double f = 196.0 * (1.0 + h.vibrato * std::sin(2 * M_PI * h.rate * t));
            phase += 2 * M_PI * f / 48000;
            if (t < 0.4) return 0.0;
            double v = 0.0;
            for (const int k : {1, 2, 3, 4, 6, 8}) v += 0.5 / k * std::sin(k * phase);
            return 0.3 * std::min(1.0, (t - 0.4) / 0.02) * (1.0 + h.tremolo * std::sin(2 * M_PI * h.rate * t)) * v;
        });
        std::vector<double> times;
        onsets_of(wav, times);
        ASSERT_EQ(times.size(), 1u) << listed(times);
        EXPECT_NEAR(times[0], 0.4, 0.015);
    }
}

// A note of another pitch that swells in over a held one, as a bow or a
// breath starts it, as loud as the held note once grown: each frame is
// only a little louder than the one before, too little for a rise against
// the recent peak, but over some tens of milliseconds the levels of its
// partials climb well above where the held note alone kept them.
TEST(Onsets, FindsANoteSwellingInOverAHeldOneOfAnotherPitch) {
    struct Entry {
        const char *what;
        double pitch; // of the second note; the held one is at 196 Hz
        double swell; // seconds the second note takes to reach its level
    };
    for (const Entry e : {Entry{"a third above", 247.0, 0.05}, Entry{"a fifth above", 294.0, 0.06}}) {
        SCOPED_TRACE(e.what);
        const auto note = [](double pitch, double t) {
            double v = 0.0;
            for (const int k : {1, 2, 3, 4, 5, 6}) v += 0.5 / k * std::sin(2 * M_PI * pitch * k * t + k);
            return v;
        };
        const Wav wav = two_seconds([&](double t) {
            const double entry = 0.8;
            const double second = t < entry ? 0.0 : std::min(1.0, (t - entry) / e.swell);
            return 0.3 * (std::min(1.0, t / 0.02) * note(196.0, t) + second * note(e.pitch, t - entry));
        });
        std::vector<double> times;
        onsets_of(wav, times);
        ASSERT_EQ(times.size(), 2u) << listed(times);
        EXPECT_NEAR(times[0], 0.0, 0.01);
        EXPECT_NEAR(times[1], 0.8, 0.04);
    }
}

TEST(Onsets, FindsClicksShortlyAfterLouderSoundsAFewHopsLate) {
    expect_onsets(
        {
            {"clicks 90 ms apart, softer and louder in turn", 44100, 1, 0.0, 0.0,
             {{0.2, 0.7}, {0.29, 0.5}, {0.38, 0.7}, {0.47, 0.5}, {0.56, 0.7}, {0.65, 0.5}}},
            {"clicks over a hum", 48000, 1, 0.3, 0.0, {{0.4, 0.5}, {0.9, 0.3}, {1.45, 0.5}}},
        },
        4.0);
}
// The frames are measured a stretch of the file at a time, the stretches
// side by side on --threads threads: the onsets must be those of one
// thread, whatever the count, with clicks placed on either side of where
// a stretch ends (every 2^16 samples) and a hum and noise under them for
// the following threshold to follow.
TEST(Onsets, AreTheSameForAnyNumberOfThreads) {
    const int rate = 48000;
    const double stretch = 65536.0 / rate;
    const std::vector<Click> clicks = {{0.5, 0.6},
                                       {1.3, 0.3},
                                       {stretch - 0.0017, 0.5},
                                       {stretch + 0.2, 0.2},
                                       {2 * stretch + 0.0037, 0.4},
                                       {3 * stretch - 0.0003, 0.6},
                                       {8.8, 0.3}};
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.003);
    Wav wav;
    wav.sample_rate = rate;
    std::vector<float> x(static_cast<std::size_t>(9.2 * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 110.0 * static_cast<double>(i) / rate) + noise(rng));
    for (const Click &click : clicks) add_click(x, rate, click, rng);
    wav.channels.push_back(std::move(x));
    ScratchDir dir;
    write_wav(dir / "long.wav", wav);

    struct Run {
        std::vector<std::string> options;
        std::size_t onsets; // the hum's start and the clicks
    };
    for (const Run &run : {Run{{}, clicks.size() + 1}, Run{{"--threshold", "0.002"}, 0}}) {
        std::string first;
        for (const char *threads : {"1", "2", "3", "4", "7"}) {
            SCOPED_TRACE(std::string("--threads ") + threads + (run.options.empty() ? "" : " --threshold"));
            std::vector<std::string> args{"onsets", dir / "long.wav", "--time", "samples", "--threads", threads};
            args.insert(args.end(), run.options.begin(), run.options.end());
            const CommandResult r = run_norvane(args, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            if (first.empty()) {
                first = r.out;
                if (run.onsets == 0) continue;
                const std::vector<double> times = onset_times(r.out);
                ASSERT_EQ(times.size(), run.onsets) << r.out;
                for (std::size_t k = 0; k < clicks.size(); ++k)
                    EXPECT_NEAR(times[k + 1] / rate, clicks[k].seconds, static_cast<double>(hop) / rate) << "click " << k;
            }
            EXPECT_EQ(r.out, first);
        }
        EXPECT_FALSE(first.empty());
    }
}
} // namespace
} // namespace norvane::test

#endif

/*
 * Builds a synthetic mono test signal in a clean and a noisy copy, and scores a processed signal
 * against a reference. Three helpers each add their part onto the same initially silent buffer, so
 * they must accumulate rather than assign. The noisy copy is taken once the clean one is complete,
 * then gets one Gaussian draw per sample in order, which makes it repeatable for a given seed.
 */
#include "tools/analysis/demo_signal.h"

#include <cmath>
#include <numbers>

namespace norvane {

namespace {

// xorshift32: the standard library's distributions differ between
// implementations, and the demo should print the same numbers everywhere.
class Noise {
public:
    // A zero state would stay zero under xorshift, so seed 0 is replaced by 1 and gives the same
    // sequence as seed 1.
    explicit Noise(std::uint32_t seed) : state_(seed ? seed : 1u) {}

    double gaussian() {
        if (spare_ready_) {
            spare_ready_ = false;
            return spare_;
        }
        // Box-Muller: two uniform numbers in (0, 1] give two normal ones.
        const double u1 = uniform(), u2 = uniform();
        // uniform() never returns 0, so the logarithm stays finite; u1 = 1 gives radius 0.
        const double radius = std::sqrt(-2.0 * std::log(u1));
        spare_ = radius * std::sin(2.0 * std::numbers::pi * u2);
        spare_ready_ = true;
        return radius * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    double uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return (static_cast<double>(state_) + 1.0) / 4294967296.0;
    }

    std::uint32_t state_;
    double spare_ = 0.0;
    bool spare_ready_ = false;
};

void add_hum(std::vector<float> &x, double rate) {
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] += static_cast<float>(0.08 * std::sin(2.0 * std::numbers::pi * 110.0 * n / rate));
}

// Half-second notes with a quick attack and an exponential decay.
void add_melody(std::vector<float> &x, double rate) {
    static constexpr double notes[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 196.00};
    const auto note_length = static_cast<std::size_t>(0.5 * rate);
    const double attack = 0.005 * rate;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const std::size_t note = (n / note_length) % std::size(notes);
        const double t = static_cast<double>(n % note_length);
        // The decay constant is half a note, so the envelope is down to about exp(-2) = 0.14 when
        // the next note restarts it at 0.
        const double envelope = std::min(1.0, t / attack) * std::exp(-t / (0.25 * rate));
        x[n] += static_cast<float>(0.3 * envelope * std::sin(2.0 * std::numbers::pi * notes[note] * n / rate));
    }
}

// A click a quarter second after every note starts: a 2 ms decaying burst.
void add_clicks(std::vector<float> &x, double rate) {
    const auto period = static_cast<std::size_t>(0.5 * rate);
    const auto length = static_cast<std::size_t>(0.002 * rate);
    // At 48 kHz the period is 24000 samples, so clicks start at 12000, 36000 and so on, each 96
    // samples long unless the signal ends first.
    for (std::size_t start = period / 2; start < x.size(); start += period)
        for (std::size_t i = 0; i < length && start + i < x.size(); ++i)
            x[start + i] += static_cast<float>(0.6 * std::exp(-static_cast<double>(i) / (0.0004 * rate)) *
                                               (i % 2 == 0 ? 1.0 : -0.6));
}

} // namespace

DemoSignal make_demo_signal(double sample_rate, double seconds, double noise, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>(seconds * sample_rate);
    DemoSignal signal;
    signal.clean = silent_audio(sample_rate, 1, frames);
    std::vector<float> &clean = signal.clean.channels[0];
    add_hum(clean, sample_rate);
    add_melody(clean, sample_rate);
    add_clicks(clean, sample_rate);

    signal.noisy = signal.clean;
    Noise source(seed);
    for (float &sample : signal.noisy.channels[0])
        sample += static_cast<float>(noise * source.gaussian());
    return signal;
}

double snr_db(const std::vector<float> &reference, const std::vector<float> &test, std::size_t delay) {
    double signal = 0.0, error = 0.0;
    for (std::size_t n = 0; n < reference.size(); ++n) {
        const double r = reference[n];
        const double t = n + delay < test.size() ? test[n + delay] : 0.0;
        signal += r * r;
        error += (t - r) * (t - r);
    }
    // An exact match would divide by zero below, so it returns infinity, even for a silent
    // reference.
    if (error == 0.0) return INFINITY;
    return 10.0 * std::log10(signal / error);
}

} // namespace norvane

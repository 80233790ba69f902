// The demo's test signal and the measure of how well it is recovered.
#pragma once

#include "tools/sound/audio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {

struct DemoSignal {
    Audio clean; // tones and clicks
    Audio noisy; // the same plus white noise
};

// A mono signal of `seconds`: a low hum, a melody of decaying notes, and a
// click every half second, plus Gaussian white noise of standard deviation
// `noise` (the same for the same seed on every platform).
DemoSignal make_demo_signal(double sample_rate, double seconds, double noise, std::uint32_t seed);

// Signal-to-noise ratio in dB of `test` against `reference`, with `test`
// running `delay` samples late: 10 log10(sum r[n]^2 / sum (t[n+delay] - r[n])^2)
// over the reference's length (missing samples of `test` count as 0).
double snr_db(const std::vector<float> &reference, const std::vector<float> &test, std::size_t delay);

} // namespace norvane

#include "output_guard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvane::lv2 {

namespace {

// A float's magnitude as its bits: for magnitudes the bits order as the
// values do, and every NaN lies above infinity.
std::uint32_t magnitude_bits(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & 0x7fffffffu;
}

// Whether every sample lies within the ceiling (a NaN does not): the
// largest magnitude's bits over eight independent lanes, which the compiler
// turns into vector maxima; the stage has nothing else to do for almost
// every block.
bool all_within(const float *samples, std::size_t count) {
    std::uint32_t lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (std::size_t k = 0; k < 8; ++k) lanes[k] = std::max(lanes[k], magnitude_bits(samples[i + k]));
    for (; i < count; ++i) lanes[0] = std::max(lanes[0], magnitude_bits(samples[i]));
    std::uint32_t most = 0;
    for (const std::uint32_t lane : lanes) most = std::max(most, lane);
    return most <= magnitude_bits(output_ceiling);
}

} // namespace

void guard_output(float *samples, std::size_t count, GuardTally &tally) {
    if (all_within(samples, count)) return;
    for (std::size_t i = 0; i < count; ++i) {
        const float s = samples[i];
        if (std::fabs(s) <= output_ceiling) continue; // also false for NaN
        if (!std::isfinite(s)) {
            samples[i] = 0.0f;
            ++tally.non_finite;
            continue;
        }
        tally.peak = std::fmax(tally.peak, std::fabs(s));
        samples[i] = std::copysign(output_ceiling, s);
        ++tally.limited;
    }
}

} // namespace norvane::lv2

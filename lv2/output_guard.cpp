#include "output_guard.h"

#include <cmath>

namespace norvane::lv2 {

namespace {

// Whether every sample lies within the ceiling (a NaN does not): one
// comparison a sample with no early exit, which the compiler turns into
// whole vectors; the stage has nothing else to do for almost every block.
bool all_within(const float *samples, std::size_t count) {
    bool within = true;
    for (std::size_t i = 0; i < count; ++i) within &= std::fabs(samples[i]) <= output_ceiling;
    return within;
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

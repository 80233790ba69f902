#include "output_guard.h"

#include <cmath>

namespace norvane::lv2 {

void guard_output(float *samples, std::size_t count, GuardTally &tally) {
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

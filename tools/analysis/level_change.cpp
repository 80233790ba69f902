#include "tools/analysis/level_change.h"

#include "tools/analysis/transform_levels.h"

#include <cmath>

namespace norvane {

namespace {

// Eight partial sums side by side: a loop of a fixed count over separate
// accumulators is one the compiler turns into whole vectors, which a
// single running sum (each addition waiting for the one before) is not.
constexpr std::size_t lanes = 8;

void sums_of(const float *frame, float *previous, std::size_t count, float &difference, float &energy) noexcept {
    float d[lanes] = {}, e[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k) {
            const float c = frame[i + k];
            d[k] += std::fabs(c - previous[i + k]);
            e[k] += c * c;
            previous[i + k] = c;
        }
    for (; i < count; ++i) {
        const float c = frame[i];
        d[0] += std::fabs(c - previous[i]);
        e[0] += c * c;
        previous[i] = c;
    }
    difference = energy = 0.0f;
    for (std::size_t k = 0; k < lanes; ++k) {
        difference += d[k];
        energy += e[k];
    }
}

} // namespace

LevelChange::LevelChange(std::size_t size)
    : size_(size), groups_(static_cast<std::size_t>(transform_levels(size)) + 1), previous_(size, 0.0f) {}

void LevelChange::measure(const float *frame, float *difference, float *energy) noexcept {
    sums_of(frame, previous_.data(), 1, difference[0], energy[0]);
    for (std::size_t g = 1, from = 1; g < groups_; ++g, from *= 2)
        sums_of(frame + from, previous_.data() + from, from, difference[g], energy[g]);
}

} // namespace norvane

#include "tools/analysis/level_change.h"

#include "tools/analysis/transform_levels.h"

#include "tools/analysis/float_lanes.h"

#include <cmath>

namespace norvane {

namespace {

// Two accumulators of lanes: the compiler does not make vectors of this
// loop by itself (the frame kept is written in the same pass), and two
// keep the additions from waiting on one another.
using namespace lanes;

void sums_of(const float *frame, float *previous, std::size_t count, float &difference, float &energy) noexcept {
    Floats d0 = {}, d1 = {}, e0 = {}, e1 = {};
    std::size_t i = 0;
    for (; i + 2 * width <= count; i += 2 * width) {
        const Floats c0 = load(frame + i), c1 = load(frame + i + width);
        d0 += magnitude(c0 - load(previous + i));
        d1 += magnitude(c1 - load(previous + i + width));
        e0 += c0 * c0;
        e1 += c1 * c1;
        store(previous + i, c0);
        store(previous + i + width, c1);
    }
    difference = total(d0 + d1);
    energy = total(e0 + e1);
    for (; i < count; ++i) {
        const float c = frame[i];
        difference += std::fabs(c - previous[i]);
        energy += c * c;
        previous[i] = c;
    }
}

} // namespace

LevelChange::LevelChange(std::size_t size)
    : groups_(static_cast<std::size_t>(transform_levels(size)) + 1), previous_(size, 0.0f) {}

void LevelChange::measure(const float *frame, float *difference, float *energy) noexcept {
    sums_of(frame, previous_.data(), 1, difference[0], energy[0]);
    for (std::size_t g = 1, from = 1; g < groups_; ++g, from *= 2)
        sums_of(frame + from, previous_.data() + from, from, difference[g], energy[g]);
}

} // namespace norvane

#include "cross_level.h"

#include <algorithm>
#include <cmath>

namespace norvane::lv2 {

namespace {

constexpr double rise_seconds = 0.001;
constexpr double fall_seconds = 0.4;
constexpr double absent_seconds = 0.5;
constexpr double fade_seconds = 0.05;
constexpr float side_floor = 3.1623e-5f; // -90 dBFS
// Below this the product is taken as silence (about -150 dBFS).
constexpr double silent_power = 1e-15;

double step_for(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// A NaN would stay in the followers for good.
double square_of(double v) { return std::isfinite(v) ? v * v : 0.0; }

// The gain that brings the product to the main input's level, and its
// peaks no higher than the main input's.
double normalising_gain(const CrossLevel &level) {
    if (level.wet_power <= silent_power || level.wet_peak <= silent_power) return cross_max_boost;
    const double by_level = level.dry_power / level.wet_power;
    const double by_peak = level.dry_peak / level.wet_peak;
    return std::min(std::sqrt(std::min(by_level, by_peak)), cross_max_boost);
}

// A power that follows a rise within milliseconds and falls slowly.
void follow_peak(double &peak, double square, const CrossLevel &level) {
    peak += (square > peak ? level.rise : level.fall) * (square - peak);
}

} // namespace

void prepare_cross_level(CrossLevel &level, std::size_t latency, double rate) {
    level.dry.prepare(latency);
    level.dry_power = level.wet_power = level.dry_peak = level.wet_peak = 0.0;
    level.rise = step_for(rise_seconds, rate);
    level.fall = step_for(fall_seconds, rate);
    level.side_quiet = 0;
    level.quiet_limit = static_cast<std::size_t>(absent_seconds * rate);
    level.presence = 1.0f;
    level.presence_step = static_cast<float>(1.0 / (fade_seconds * rate));
}

void apply_cross_level(CrossLevel &level, const float *main, const float *side, float *out, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float dry = level.dry.push(main ? main[i] : 0.0f);
        const bool side_plays = side && std::fabs(side[i]) > side_floor;
        level.side_quiet = side_plays ? 0 : std::min(level.side_quiet + 1, level.quiet_limit);
        const float target = level.side_quiet < level.quiet_limit ? 1.0f : 0.0f;
        level.presence = target > level.presence ? std::min(target, level.presence + level.presence_step)
                                                 : std::max(target, level.presence - level.presence_step);

        const double wet = out[i];
        level.dry_power += level.fall * (square_of(dry) - level.dry_power);
        level.wet_power += level.fall * (square_of(wet) - level.wet_power);
        follow_peak(level.dry_peak, square_of(dry), level);
        follow_peak(level.wet_peak, square_of(wet), level);
        const double g = level.normalise ? normalising_gain(level) : 1.0;
        const float mix = level.mix * level.presence;
        out[i] = level.gain * (mix * static_cast<float>(g * wet) + (1.0f - mix) * dry);
    }
}

} // namespace norvane::lv2

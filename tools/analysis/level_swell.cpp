#include "tools/analysis/level_swell.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane {

LevelSwell::LevelSwell(std::size_t groups, int frame_size, std::size_t smooth, std::size_t lag, std::size_t window)
    : levels_(groups > first_level + 1 ? groups - 1 - first_level : 0), size_(static_cast<float>(frame_size)),
      smooth_(std::max<std::size_t>(smooth, 1)), lag_(std::max<std::size_t>(lag, 1)),
      window_(std::max<std::size_t>(window, 1)), recent_(levels_ * smooth_, 0.0), sum_(levels_, 0.0),
      history_(levels_ * (lag_ + window_), 0.0) {}

double LevelSwell::next(const float *energy) {
    // The floor under the log: the energy of a frame of a signal scaled
    // to a peak of 1 is far above it wherever anything sounds.
    constexpr float least = 1e-12f;
    const std::size_t span = lag_ + window_;
    const std::size_t slot = frames_ % smooth_, at = frames_ % span;
    // Until a whole smoothing span and a whole window have passed there is
    // no past to compare with.
    const bool ready = frames_ >= smooth_ + span;
    double swell = 0.0;
    for (std::size_t l = 0; l < levels_; ++l) {
        // In single precision: a tenth of a per cent of a log rise of 1 is
        // far finer than the test needs, at half the cost of a double log.
        const double value = std::log(energy[1 + first_level + l] / size_ + least);
        double &old = recent_[l * smooth_ + slot];
        sum_[l] += value - old;
        old = value;
        const double level = sum_[l] / static_cast<double>(smooth_);
        double *past = history_.data() + l * span;
        if (ready) {
            // The window: the `window` frames that end `lag` frames ago;
            // the ring holds the last lag + window frames, the oldest at
            // `at`, so the window runs from at + 1 on, in at most two runs
            // where the ring wraps (no division per entry).
            double reference = -std::numeric_limits<double>::infinity();
            const std::size_t from = at + 1 < span ? at + 1 : 0;
            const std::size_t first = std::min(window_, span - from);
            for (std::size_t w = 0; w < first; ++w) reference = std::max(reference, past[from + w]);
            for (std::size_t w = 0; w < window_ - first; ++w) reference = std::max(reference, past[w]);
            swell += std::max(0.0, level - reference - 1.0);
        }
        past[at] = level;
    }
    ++frames_;
    return swell;
}

} // namespace norvane

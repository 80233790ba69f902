#include "tools/analysis/level_swell.h"

#include <algorithm>
#include <cmath>

namespace norvane {

LevelSwell::LevelSwell(std::size_t groups, int frame_size, double scale, std::size_t smooth, std::size_t lag,
                       std::size_t window)
    : levels_(groups > first_level + 1 ? groups - 1 - first_level : 0),
      factor_(static_cast<float>(scale / frame_size)),
      smooth_(std::max<std::size_t>(smooth, 1)), lag_(std::max<std::size_t>(lag, 1)),
      window_(std::max<std::size_t>(window, 1)), recent_(levels_ * smooth_, 0.0), sum_(levels_, 0.0),
      delayed_(levels_ * lag_, 0.0), frame_(levels_ * (window_ + 1), 0), value_(levels_ * (window_ + 1), 0.0),
      head_(levels_, 0), count_(levels_, 0) {}

double LevelSwell::next(const float *energy) {
    // The floor under the log: the energy of a frame of a signal scaled
    // to a peak of 1 is far above it wherever anything sounds.
    constexpr float least = 1e-12f;
    const std::size_t k = frames_, room = window_ + 1;
    // Until a whole smoothing span and a whole window have passed there is
    // no past to compare with.
    const bool ready = k >= smooth_ + lag_ + window_;
    // Places in the rings wrap by a comparison, not a division: this runs
    // for every level of every frame.
    const auto wrap = [](std::size_t at, std::size_t size) { return at >= size ? at - size : at; };
    double swell = 0.0;
    for (std::size_t l = 0; l < levels_; ++l) {
        // In single precision: a tenth of a per cent of a log rise of 1 is
        // far finer than the test needs, at half the cost of a double log.
        const double value = std::log(energy[1 + first_level + l] * factor_ + least);
        double &old = recent_[l * smooth_ + slot_];
        sum_[l] += value - old;
        old = value;
        const double level = sum_[l] / static_cast<double>(smooth_);
        // S of frame k - lag enters the window; frames before
        // k - lag - window + 1 leave it.
        double &delayed = delayed_[l * lag_ + delay_];
        std::size_t *frames = frame_.data() + l * room;
        double *values = value_.data() + l * room;
        std::size_t &head = head_[l], &count = count_[l];
        if (k >= lag_) {
            const std::size_t entering = k - lag_;
            while (count > 0 && values[wrap(head + count - 1, room)] <= delayed) --count;
            const std::size_t at = wrap(head + count, room);
            frames[at] = entering;
            values[at] = delayed;
            ++count;
            while (count > 0 && frames[head] + window_ <= entering) {
                head = wrap(head + 1, room);
                --count;
            }
        }
        delayed = level;
        if (ready) swell += std::max(0.0, level - values[head] - 1.0);
    }
    slot_ = wrap(slot_ + 1, smooth_);
    delay_ = wrap(delay_ + 1, lag_);
    ++frames_;
    return swell;
}

} // namespace norvane

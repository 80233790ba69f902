#include "tools/analysis/noise_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane {

namespace {

constexpr double mad_of_normal = 0.6744897501960817;

float median_in_place(float *begin, std::size_t count) {
    float *middle = begin + count / 2;
    std::nth_element(begin, middle, begin + count);
    return *middle;
}

} // namespace

NoiseTracker::NoiseTracker(int frame_size)
    : scratch_(static_cast<std::size_t>(std::max(frame_size / 2, 1))), recent_(history), sorted_(history) {}

double NoiseTracker::frame_estimate(std::span<const float> frame) {
    // The finest level is the upper half of the frame: N/2 .. N-1.
    const std::size_t half = std::min(frame.size() / 2, scratch_.size());
    if (half == 0) return 0.0;
    const float *finest = frame.data() + frame.size() - half;
    for (std::size_t i = 0; i < half; ++i) {
        // A NaN would leave the median's order undefined: a frame that
        // holds one (a bad input sample) tells nothing of the noise.
        if (!std::isfinite(finest[i])) return std::numeric_limits<double>::quiet_NaN();
        scratch_[i] = std::fabs(finest[i]);
    }
    return median_in_place(scratch_.data(), half) / mad_of_normal;
}

void NoiseTracker::add_frame(std::span<const float> frame) {
    const double sigma = frame_estimate(frame);
    if (!std::isfinite(sigma)) return;
    recent_[recent_next_] = static_cast<float>(sigma);
    recent_next_ = (recent_next_ + 1) % history;
    recent_count_ = std::min(recent_count_ + 1, history);
    std::copy_n(recent_.begin(), recent_count_, sorted_.begin());
    running_ = median_in_place(sorted_.data(), recent_count_);
    if (mode_ == NoiseMode::learn) {
        learned_sum_ += sigma;
        ++learned_frames_;
    }
}

void NoiseTracker::set_mode(NoiseMode mode) {
    // Each learning stretch starts afresh: what came before it was not
    // known to be noise alone.
    if (mode == NoiseMode::learn && mode_ != NoiseMode::learn) {
        learned_sum_ = 0.0;
        learned_frames_ = 0;
    }
    mode_ = mode;
}

double NoiseTracker::estimate() const {
    if (mode_ != NoiseMode::running && learned_frames_ > 0) return learned();
    return running_;
}

void NoiseTracker::set_learned(double sigma) {
    if (!(sigma > 0.0) || !std::isfinite(sigma)) {
        learned_sum_ = 0.0;
        learned_frames_ = 0;
        return;
    }
    learned_sum_ = sigma;
    learned_frames_ = 1;
}

} // namespace norvane

/*
 * Turns a stream of wavelet frames into soft thresholds that follow the signal, one set per frame.
 * push reduces a frame to its mean power per level in a ring of rows, and compute averages the
 * rows around a centre frame and weighs them against the noise levels. Results therefore lag the
 * input by the smoothing radius, and each compute overwrites the previous ones.
 */
#include "tools/analysis/frame_threshold.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane {

FrameThresholds::FrameThresholds(std::vector<double> noise, std::vector<double> largest, FrameThresholdSettings settings,
                                 double scaling_noise, double scaling_largest)
    : noise_(std::move(noise)), largest_(std::move(largest)), settings_(settings),
      window_(static_cast<std::size_t>(2 * std::max(settings.smooth, 0) + 1)),
      rows_(window_ * (noise_.size() + 1), 0.0), scaling_noise_(scaling_noise), scaling_largest_(scaling_largest),
      scratch_(noise_.size() + 1, 0.0), totals_(noise_.size(), 0.0f), own_(noise_.size(), 0.0f),
      increments_(noise_.size(), 0.0f) {
    settings_.smooth = std::max(settings_.smooth, 0);
    // Levels without a given largest magnitude get 0, which caps their threshold at 0.
    largest_.resize(noise_.size(), 0.0);
}

// The rows hold powers, not thresholds, so frames already pushed are judged by the new values at
// the next compute. Levels beyond a shorter vector keep their old values.
void FrameThresholds::set_noise(const std::vector<double> &noise, const std::vector<double> &largest,
                                double strength, double scaling_noise, double scaling_largest) {
    settings_.strength = strength;
    scaling_noise_ = scaling_noise;
    scaling_largest_ = scaling_largest;
    std::copy_n(noise.begin(), std::min(noise.size(), noise_.size()), noise_.begin());
    std::copy_n(largest.begin(), std::min(largest.size(), largest_.size()), largest_.begin());
}

bool FrameThresholds::push(const float *frame, int size) {
    const std::size_t levels = noise_.size();
    // The ring holds 2 * smooth + 1 rows, just the span compute reads, so the row overwritten here
    // is no longer needed.
    double *row = &rows_[(pushed_ % window_) * (levels + 1)];
    for (std::size_t j = 0, first = 1; j < levels; ++j, first *= 2) {
        double sum = 0.0;
        if (2 * first <= static_cast<std::size_t>(size))
            for (std::size_t i = first; i < 2 * first; ++i) sum += static_cast<double>(frame[i]) * frame[i];
        row[j] = sum / static_cast<double>(first);
    }
    row[levels] = size > 0 ? static_cast<double>(frame[0]) * frame[0] : 0.0;
    ++pushed_;
    const auto smooth = static_cast<std::size_t>(settings_.smooth);
    // With smooth 3, the fourth push yields frame 0 from frames 0 to 3, and the seventh yields
    // frame 3 from frames 0 to 6.
    if (pushed_ <= smooth) return false;
    compute(pushed_ - 1 - smooth);
    return true;
}

void FrameThresholds::compute(std::size_t centre) {
    const std::size_t levels = noise_.size();
    const auto smooth = static_cast<std::size_t>(settings_.smooth);
    const std::size_t from = centre >= smooth ? centre - smooth : 0;
    const std::size_t to = std::min(pushed_ - 1, centre + smooth);
    const auto count = static_cast<double>(to - from + 1);
    std::vector<double> &mean = scratch_;
    std::fill(mean.begin(), mean.end(), 0.0);
    for (std::size_t f = from; f <= to; ++f) {
        const double *row = &rows_[(f % window_) * (levels + 1)];
        for (std::size_t j = 0; j <= levels; ++j) mean[j] += row[j];
    }
    // For n = 1 and a mean power of 5, s = 2 and r = 0.5, so t = 0.5 * (factor + 0.5 * rise).
    const auto rule = [&](double m, double n, double largest) {
        const double s = std::sqrt(std::max(m / count - n * n, 0.0));
        const double r = s > 0.0 ? n / s : 0.0;
        const double t = s > 0.0 ? n * r * (settings_.factor + settings_.rise * r) : largest;
        return settings_.strength * std::min(t, largest);
    };
    for (std::size_t j = 0; j < levels; ++j) {
        mean[j] = rule(mean[j], noise_[j], largest_[j]);
        // Kept before the totals are lowered below, so own_ may exceed totals_.
        own_[j] = static_cast<float>(mean[j]);
    }
    const double scaling = scaling_noise_ > 0.0 ? rule(mean[levels], scaling_noise_, scaling_largest_) : 0.0;
    // Totals may only rise toward the finest level.
    for (std::size_t j = levels - 1; j-- > 0;) mean[j] = std::min(mean[j], mean[j + 1]);
    // The scaling coefficient's threshold, the first unit's, is part of
    // every level's total, so it is at most the coarsest level's.
    scaling_ = levels > 0 ? static_cast<float>(std::min(scaling, mean[0])) : 0.0f;
    // Scaling 1 and totals 2, 2, 3 give increments 1, 0, 1, none negative.
    float below = scaling_;
    for (std::size_t j = 0; j < levels; ++j) {
        totals_[j] = static_cast<float>(mean[j]);
        increments_[j] = totals_[j] - below;
        below = totals_[j];
    }
}

} // namespace norvane

#include "tools/analysis/causal_noise.h"

#include "tools/analysis/level_noise.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvane {

namespace {

// As in the two-pass estimate: a coefficient where the window hides more
// than half of its noise says too little of it.
constexpr double least_window = 0.5;

} // namespace

CausalLevelNoise::CausalLevelNoise(CausalNoiseSettings settings)
    : settings_(std::move(settings)), levels_(static_cast<std::size_t>(std::max(settings_.levels, 0))) {
    const auto levels = levels_.size();
    std::size_t most = 1;
    for (std::size_t j = 0; j < levels; ++j) {
        // A level of 2^j coefficients a frame fills a group every
        // group_coefficients / 2^j frames (or fewer, with the window).
        const double per_frame = std::ldexp(1.0, static_cast<int>(j));
        const auto groups = static_cast<std::size_t>(
            std::ceil(static_cast<double>(settings_.span_frames) * per_frame / group_coefficients)) + 1;
        levels_[j].ring.assign(groups, 0.0f);
        most = std::max(most, groups);
    }
    scratch_.assign(most, 0.0f);
    estimate_.assign(levels, 0.0);
    sigma_.assign(levels, 0.0);
    noise_.assign(levels, 0.0);
    largest_.assign(levels, 0.0);
    settings_.unit_quantile.resize(levels, 0.0);
    settings_.unit_rms.resize(levels, 0.0);
    settings_.update_every = std::max<std::size_t>(settings_.update_every, 1);
}

bool CausalLevelNoise::push(const float *frame, int size) {
    const std::vector<double> &window = settings_.window;
    if (size > 0 && std::isfinite(frame[0])) scaling_largest_ = std::max(scaling_largest_, static_cast<double>(std::fabs(frame[0])));
    for (std::size_t j = 0, first = 1; j < levels_.size() && 2 * first <= static_cast<std::size_t>(size); ++j, first *= 2) {
        Level &l = levels_[j];
        const float *level = frame + first;
        // The largest magnitude, then the groups: two plain loops, in the
        // same order of operations as one that does both.
        double largest = largest_[j];
        for (std::size_t k = 0; k < first; ++k) {
            const double c = std::fabs(static_cast<double>(level[k]));
            if (std::isfinite(c)) largest = std::max(largest, c);
        }
        largest_[j] = largest;
        const std::size_t stride = static_cast<std::size_t>(size) / first;
        // Past the window's values (a frame longer than the window) the
        // window counts as 1.
        const std::size_t windowed = std::min(first, (window.size() + stride - 1) / stride);
        for (std::size_t k = 0; k < first; ++k) {
            const double w = k < windowed ? window[k * stride] : 1.0;
            if (!(w >= least_window)) continue;
            const double c = std::fabs(static_cast<double>(level[k]));
            if (!std::isfinite(c)) continue;
            l.sum += (c / w) * (c / w);
            if (++l.in_group < group_coefficients) continue;
            l.ring[l.next] = static_cast<float>(std::sqrt(l.sum / l.in_group));
            l.next = (l.next + 1) % l.ring.size();
            l.count = std::min(l.count + 1, l.ring.size());
            l.sum = 0.0;
            l.in_group = 0;
        }
    }
    if (++frames_ % settings_.update_every != 0) return false;
    update();
    return true;
}

void CausalLevelNoise::update() {
    const int levels = static_cast<int>(levels_.size());
    for (std::size_t j = 0; j < levels_.size(); ++j) {
        const Level &l = levels_[j];
        const double unit = settings_.unit_quantile[j];
        if (l.count == 0 || !(unit > 0.0)) {
            estimate_[j] = 0.0;
            continue;
        }
        std::copy_n(l.ring.begin(), l.count, scratch_.begin());
        const auto at = static_cast<std::size_t>(noise_quantile * static_cast<double>(l.count));
        std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(at),
                         scratch_.begin() + static_cast<std::ptrdiff_t>(l.count));
        estimate_[j] = scratch_[at] / unit;
    }
    slope_ = fit_level_noise(estimate_.data(), levels, 4, sigma_.data());
    for (std::size_t j = 0; j < levels_.size(); ++j) noise_[j] = sigma_[j] * settings_.unit_rms[j];
    scaling_noise_ = levels > 0 ? sigma_[0] * std::exp2(slope_) * settings_.unit_scaling : 0.0;
}

} // namespace norvane

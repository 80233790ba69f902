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

// A coefficient's window value: the window at its place, 1 past the
// window's end.
double window_at(const std::vector<double> &window, std::size_t k, std::size_t stride) {
    return k * stride < window.size() ? window[k * stride] : 1.0;
}

} // namespace

CausalLevelNoise::Counted CausalLevelNoise::counted_in(const std::vector<double> &window, std::size_t first) {
    Counted c;
    const std::size_t stride = window.size() / first;
    std::size_t k = 0;
    while (k < first && !(window_at(window, k, stride) >= least_window)) ++k;
    c.first = k;
    while (k < first && window_at(window, k, stride) >= least_window) c.window.push_back(window_at(window, k++, stride));
    c.last = k;
    while (k < first && !(window_at(window, k, stride) >= least_window)) ++k;
    c.range = k == first;
    return c;
}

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
    counted_.resize(levels);
    std::size_t longest = 0;
    for (std::size_t j = 0, first = 1; j < levels && 2 * first <= settings_.window.size(); ++j, first *= 2) {
        counted_[j] = counted_in(settings_.window, first);
        longest = std::max(longest, counted_[j].window.size());
    }
    squares_.assign(longest, 0.0);
    estimate_.assign(levels, 0.0);
    sigma_.assign(levels, 0.0);
    noise_.assign(levels, 0.0);
    largest_.assign(levels, 0.0);
    settings_.unit_quantile.resize(levels, 0.0);
    settings_.unit_rms.resize(levels, 0.0);
    settings_.update_every = std::max<std::size_t>(settings_.update_every, 1);
}

inline void CausalLevelNoise::close_group(Level &l, double sum, int count) {
    l.ring[l.next] = static_cast<float>(std::sqrt(sum / count));
    l.next = (l.next + 1) % l.ring.size();
    l.count = std::min(l.count + 1, l.ring.size());
}

inline void CausalLevelNoise::add_square(Level &l, double square) {
    l.sum += square;
    if (++l.in_group < group_coefficients) return;
    close_group(l, l.sum, l.in_group);
    l.sum = 0.0;
    l.in_group = 0;
}

bool CausalLevelNoise::push(const float *frame, int size) {
    const std::vector<double> &window = settings_.window;
    if (settings_.largest && size > 0 && std::isfinite(frame[0])) scaling_largest_ = std::max(scaling_largest_, static_cast<double>(std::fabs(frame[0])));
    for (std::size_t j = 0, first = 1; j < levels_.size() && 2 * first <= static_cast<std::size_t>(size); ++j, first *= 2) {
        Level &l = levels_[j];
        const float *level = frame + first;
        // The largest magnitude, then the groups: two plain loops, in the
        // same order of operations as one that does both.
        if (settings_.largest) {
            double largest = largest_[j];
            for (std::size_t k = 0; k < first; ++k) {
                const double c = std::fabs(static_cast<double>(level[k]));
                if (std::isfinite(c)) largest = std::max(largest, c);
            }
            largest_[j] = largest;
        }
        const Counted &counted = counted_[j];
        if (counted.range && static_cast<std::size_t>(size) == settings_.window.size()) {
            // The squares in one plain loop (its divisions go in vectors),
            // then the groups; the same operations in the same order as
            // the loop below.
            const std::size_t n = counted.last - counted.first;
            const float *from = level + counted.first;
            for (std::size_t i = 0; i < n; ++i) {
                const double r = std::fabs(static_cast<double>(from[i])) / counted.window[i];
                squares_[i] = r * r;
            }
            // A square is finite exactly where its coefficient is: a
            // float over a window value of at least 1/2 squares to at most
            // 5e77.
            // The running sum and count in registers, not in the level.
            double sum = l.sum;
            int in_group = l.in_group;
            for (std::size_t i = 0; i < n; ++i) {
                if (!std::isfinite(squares_[i])) continue;
                sum += squares_[i];
                if (++in_group < group_coefficients) continue;
                close_group(l, sum, in_group);
                sum = 0.0;
                in_group = 0;
            }
            l.sum = sum;
            l.in_group = in_group;
            continue;
        }
        const std::size_t stride = static_cast<std::size_t>(size) / first;
        for (std::size_t k = 0; k < first; ++k) {
            const double w = window_at(window, k, stride);
            if (!(w >= least_window)) continue;
            const double c = std::fabs(static_cast<double>(level[k]));
            if (!std::isfinite(c)) continue;
            add_square(l, (c / w) * (c / w));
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
    slope_ = fit_level_noise(estimate_.data(), levels, 4, sigma_.data(), &noise_level_);
    for (std::size_t j = 0; j < levels_.size(); ++j) noise_[j] = sigma_[j] * settings_.unit_rms[j];
    scaling_noise_ = levels > 0 ? sigma_[0] * std::exp2(slope_) * settings_.unit_scaling : 0.0;
}

} // namespace norvane

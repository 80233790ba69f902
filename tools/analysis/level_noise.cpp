#include "tools/analysis/level_noise.h"

#include <algorithm>
#include <cmath>

namespace norvane {

namespace {

constexpr double mad_of_normal = 0.6744897501960817;
constexpr double least_window = 0.5;
constexpr int lowest_octave = -40;
constexpr int highest_octave = 10;
constexpr int bins_per_octave = 82; // 2^(1/82): 0.85 % a bin
constexpr int bin_count = (highest_octave - lowest_octave) * bins_per_octave;

} // namespace

MagnitudeHistogram::MagnitudeHistogram() : bins_(static_cast<std::size_t>(bin_count), 0) {}

void MagnitudeHistogram::add(double magnitude) {
    int bin = 0;
    if (magnitude > 0.0 && std::isfinite(magnitude)) {
        const double position = (std::log2(magnitude) - lowest_octave) * bins_per_octave;
        bin = static_cast<int>(std::clamp(position, 0.0, static_cast<double>(bin_count - 1)));
    } else if (!(magnitude <= 0.0)) {
        bin = bin_count - 1; // infinite or not a number: above everything
    }
    ++bins_[static_cast<std::size_t>(bin)];
    ++total_;
}

double MagnitudeHistogram::median() const {
    if (total_ == 0) return 0.0;
    const double half = 0.5 * static_cast<double>(total_);
    double below = 0.0;
    for (int b = 0; b < bin_count; ++b) {
        const auto n = static_cast<double>(bins_[static_cast<std::size_t>(b)]);
        if (below + n >= half) {
            const double within = n > 0.0 ? (half - below) / n : 0.5;
            return std::exp2(lowest_octave + (b + within) / bins_per_octave);
        }
        below += n;
    }
    return std::exp2(highest_octave);
}

LevelNoiseEstimator::LevelNoiseEstimator(int levels) : histograms_(static_cast<std::size_t>(std::max(levels, 0))) {}

void LevelNoiseEstimator::add_frame(const float *frame, int size, const std::vector<double> &window) {
    const int levels = static_cast<int>(histograms_.size());
    for (int j = 0, first = 1; j < levels && 2 * first <= size; ++j, first *= 2) {
        const int stride = size / first;
        for (int k = 0; k < first; ++k) {
            const double w = window[static_cast<std::size_t>(k * stride)];
            if (w >= least_window) add(j, std::fabs(static_cast<double>(frame[first + k])) / w);
        }
    }
}

LevelNoise LevelNoiseEstimator::result(int fit_levels) const {
    std::vector<double> estimate;
    for (const MagnitudeHistogram &h : histograms_)
        estimate.push_back(h.count() > 0 ? h.median() / mad_of_normal : 0.0);
    return fit_level_noise(estimate, fit_levels);
}

LevelNoise LevelNoiseEstimator::result(const LevelNoiseEstimator &unit, int fit_levels) const {
    std::vector<double> estimate;
    for (std::size_t j = 0; j < histograms_.size(); ++j) {
        const MagnitudeHistogram &h = histograms_[j];
        const double response = j < unit.histograms_.size() ? unit.histograms_[j].median() : 0.0;
        estimate.push_back(h.count() > 0 && response > 0.0 ? h.median() / response : 0.0);
    }
    return fit_level_noise(estimate, fit_levels);
}

int finest_noise_level(const std::vector<double> &estimate, int fit_levels) {
    const int levels = static_cast<int>(estimate.size());
    const double empty_ratio = std::pow(10.0, -empty_level_db / 20.0);
    int level = levels - 1;
    while (level > 0 && level > levels - fit_levels &&
           estimate[static_cast<std::size_t>(level)] < empty_ratio * estimate[static_cast<std::size_t>(level - 1)])
        --level;
    return level;
}

LevelNoise fit_level_noise(const std::vector<double> &estimate, int fit_levels) {
    LevelNoise noise;
    noise.estimate = estimate;
    const int levels = static_cast<int>(estimate.size());
    const int first = finest_noise_level(estimate, fit_levels);
    noise.noise_level = first;
    // k: levels above the first that carries noise; the fit uses those
    // with an estimate.
    std::vector<double> k, y, weight;
    for (int d = 0; d < std::min(fit_levels, first + 1); ++d) {
        const double e = estimate[static_cast<std::size_t>(first - d)];
        if (e > 0.0) {
            k.push_back(d);
            y.push_back(std::log2(e));
            weight.push_back(std::ldexp(1.0, -d));
        }
    }
    if (k.empty()) {
        noise.sigma.assign(estimate.size(), 0.0);
        return noise;
    }
    double centre = 0.0, total = 0.0;
    for (std::size_t i = 0; i < k.size(); ++i) {
        centre += weight[i] * k[i];
        total += weight[i];
    }
    centre /= total;
    // The line through two estimates that stays under all of them and is
    // highest at the centre; with one estimate, or none such, a flat line
    // under the lowest.
    double a = *std::min_element(y.begin(), y.end()), b = 0.0, best = a;
    for (std::size_t i = 0; i < k.size(); ++i)
        for (std::size_t m = i + 1; m < k.size(); ++m) {
            const double slope = (y[m] - y[i]) / (k[m] - k[i]);
            if (slope < 0.0 || slope > 1.0) continue;
            const double offset = y[i] - slope * k[i];
            bool under = true;
            for (std::size_t n = 0; n < k.size(); ++n) under = under && offset + slope * k[n] <= y[n] + 1e-12;
            if (under && offset + slope * centre > best) {
                best = offset + slope * centre;
                a = offset;
                b = slope;
            }
        }
    noise.slope = b;
    for (int j = 0; j < levels; ++j) {
        const double model = std::exp2(a + b * (first - j));
        const double e = estimate[static_cast<std::size_t>(j)];
        noise.sigma.push_back(e > 0.0 ? std::min(model, e) : model);
    }
    return noise;
}

} // namespace norvane

/*
 * Estimates each scale level's noise deviation from the weakest stretches of its coefficients.
 * add_frame() divides the window out and passes each coefficient to add(), which puts the rms of
 * every full group into the level's histogram. result() reads a low quantile from each histogram,
 * scales it to a deviation by theory or by a second estimator's quantiles, and has
 * fit_level_noise() lay a line under the estimates. An estimate of 0 means "none" throughout, and
 * the fit fills such levels from the line.
 */
#include "tools/analysis/level_noise.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norvane {

namespace {

// Keeps the division by the window from enlarging a coefficient more than twofold.
constexpr double least_window = 0.5;
constexpr int lowest_octave = -40;
constexpr int highest_octave = 10;
constexpr int bins_per_octave = 82; // 2^(1/82): 0.85 % a bin
// 50 octaves of 82 bins make 4100. add() and quantile() must use the same constants, being
// inverses of each other.
constexpr int bin_count = (highest_octave - lowest_octave) * bins_per_octave;

} // namespace

MagnitudeHistogram::MagnitudeHistogram() : bins_(static_cast<std::size_t>(bin_count), 0) {}

void MagnitudeHistogram::add(double magnitude) {
    int bin = 0;
    if (magnitude > 0.0 && std::isfinite(magnitude)) {
        // A magnitude of 1 falls in bin (0 + 40) * 82 = 3280. The clamp comes before the cast, as
        // converting a double outside int's range is undefined.
        const double position = (std::log2(magnitude) - lowest_octave) * bins_per_octave;
        bin = static_cast<int>(std::clamp(position, 0.0, static_cast<double>(bin_count - 1)));
    } else if (!(magnitude <= 0.0)) {
        // The negated comparison lets NaN in here, since NaN fails every ordering test.
        bin = bin_count - 1; // infinite or not a number: above everything
    }
    ++bins_[static_cast<std::size_t>(bin)];
    ++total_;
}

double MagnitudeHistogram::quantile(double q) const {
    if (total_ == 0) return 0.0;
    const double share = std::clamp(q, 0.0, 1.0) * static_cast<double>(total_);
    double below = 0.0;
    for (int b = 0; b < bin_count; ++b) {
        const auto n = static_cast<double>(bins_[static_cast<std::size_t>(b)]);
        // Skipping empty bins avoids a division by zero and makes q = 0 give the lower edge of the
        // first occupied bin. With four counts, all in bin 3280, q = 0.1 gives share 0.4, within
        // 0.1 and a result of 2^(0.1/82), about 1.0008.
        if (n > 0.0 && below + n >= share) {
            const double within = (share - below) / n;
            return std::exp2(lowest_octave + (b + within) / bins_per_octave);
        }
        below += n;
    }
    return std::exp2(highest_octave);
}

namespace {

// The standard normal quantile of p (Abramowitz and Stegun 26.2.23,
// within 4.5e-4).
double normal_quantile(double p) {
    // The formula holds for the smaller tail, so the upper half is mirrored and the sign put back
    // at the end. The lower clamp keeps the logarithm finite at p = 0 or 1.
    const double tail = std::clamp(p < 0.5 ? p : 1.0 - p, 1e-12, 0.5);
    const double t = std::sqrt(-2.0 * std::log(tail));
    const double z = t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                             (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
    return p < 0.5 ? -z : z;
}

} // namespace

double chi_rms_quantile(double q, double k) {
    const double z = normal_quantile(q);
    const double v = 2.0 / (9.0 * k);
    // The cube root of chi-square(k) / k is nearly normal with mean 1 - v and variance v. For q =
    // 0.1 and k = 128, v is 0.0017, cube 0.945 and the result about 0.918. k must be above 0.
    const double cube = 1.0 - v + z * std::sqrt(v);
    return std::sqrt(std::max(cube * cube * cube, 0.0));
}

LevelNoiseEstimator::LevelNoiseEstimator(int levels) : levels_(static_cast<std::size_t>(std::max(levels, 0))) {}

void LevelNoiseEstimator::add(int level, double magnitude) {
    Level &l = levels_[static_cast<std::size_t>(level)];
    l.sum += magnitude * magnitude;
    // An unfinished group carries over to the next frame and stays out of the results until full:
    // level 3, with at most 8 coefficients a frame, needs 16 frames or more.
    if (++l.count < group_coefficients) return;
    l.energies.add(std::sqrt(l.sum / l.count));
    l.coefficients += static_cast<std::uint64_t>(l.count);
    l.sum = 0.0;
    l.count = 0;
}

void LevelNoiseEstimator::add_frame(const float *frame, int size, const std::vector<double> &window) {
    const int levels = static_cast<int>(levels_.size());
    for (int j = 0, first = 1; j < levels && 2 * first <= size; ++j, first *= 2) {
        // With size 8, level 1 has stride 4 and sits at samples 0 and 4. Level 0's one coefficient
        // sits at sample 0, so a window starting below 1/2 leaves that level without an estimate.
        const int stride = size / first;
        for (int k = 0; k < first; ++k) {
            const double w = window[static_cast<std::size_t>(k * stride)];
            if (w >= least_window) add(j, std::fabs(static_cast<double>(frame[first + k])) / w);
        }
    }
}

std::vector<double> LevelNoiseEstimator::quantiles() const {
    std::vector<double> q;
    for (const Level &l : levels_) q.push_back(l.energies.quantile(noise_quantile));
    return q;
}

std::vector<double> LevelNoiseEstimator::group_sizes() const {
    std::vector<double> k;
    for (const Level &l : levels_)
        k.push_back(l.energies.count() > 0
                        ? static_cast<double>(l.coefficients) / static_cast<double>(l.energies.count())
                        : 0.0);
    return k;
}

LevelNoise LevelNoiseEstimator::result(int fit_levels) const {
    const std::vector<double> q = quantiles(), k = group_sizes();
    std::vector<double> estimate;
    // A quantile above 0 implies a full group, so the group size passed on is never 0.
    for (std::size_t j = 0; j < q.size(); ++j)
        estimate.push_back(q[j] > 0.0 ? q[j] / chi_rms_quantile(noise_quantile, k[j]) : 0.0);
    return fit_level_noise(estimate, fit_levels);
}

LevelNoise LevelNoiseEstimator::result(const LevelNoiseEstimator &unit, int fit_levels) const {
    const std::vector<double> q = quantiles(), response = unit.quantiles();
    std::vector<double> estimate;
    for (std::size_t j = 0; j < q.size(); ++j) {
        const double r = j < response.size() ? response[j] : 0.0;
        // The unit's quantile already lies low by the same factor as the recording's, so no
        // chi-square correction is due here.
        estimate.push_back(q[j] > 0.0 && r > 0.0 ? q[j] / r : 0.0);
    }
    return fit_level_noise(estimate, fit_levels);
}

int finest_noise_level(const std::vector<double> &estimate, int fit_levels) {
    return finest_noise_level(estimate.data(), static_cast<int>(estimate.size()), fit_levels);
}

int finest_noise_level(const double *estimate, int levels, int fit_levels) {
    const double empty_ratio = std::pow(10.0, -empty_level_db / 20.0);
    // Moves at most fit_levels - 1 levels. Estimates ending in 1.0, 0.9, 0.05 stop at the 0.9,
    // since 0.05 is below 0.09. Two zeros in a row also stop it, the comparison being strict.
    int level = levels - 1;
    while (level > 0 && level > levels - fit_levels && estimate[level] < empty_ratio * estimate[level - 1]) --level;
    return level;
}

LevelNoise fit_level_noise(const std::vector<double> &estimate, int fit_levels) {
    LevelNoise noise;
    noise.estimate = estimate;
    noise.sigma.assign(estimate.size(), 0.0);
    noise.slope = fit_level_noise(estimate.data(), static_cast<int>(estimate.size()), fit_levels, noise.sigma.data(),
                                  &noise.noise_level);
    return noise;
}

double fit_level_noise(const double *estimate, int levels, int fit_levels, double *sigma, int *noise_level) {
    const int first = finest_noise_level(estimate, levels, fit_levels);
    if (noise_level) *noise_level = first;
    // k: levels above the first that carries noise; the fit uses those
    // with an estimate.
    std::array<double, most_fit_levels> k{}, y{}, weight{};
    std::size_t used = 0;
    for (int d = 0; d < std::min({fit_levels, first + 1, most_fit_levels}); ++d) {
        const double e = estimate[first - d];
        if (e > 0.0) {
            k[used] = d;
            y[used] = std::log2(e);
            // Each coarser level holds half the coefficients, hence half the weight. With four
            // levels used the centre is 1.375 / 1.875, about 0.73.
            weight[used] = std::ldexp(1.0, -d);
            ++used;
        }
    }
    if (used == 0) {
        std::fill(sigma, sigma + levels, 0.0);
        return 0.0;
    }
    double centre = 0.0, total = 0.0;
    for (std::size_t i = 0; i < used; ++i) {
        centre += weight[i] * k[i];
        total += weight[i];
    }
    centre /= total;
    // The line through two estimates that stays under all of them and is
    // highest at the centre; with one estimate, or none such, a flat line
    // under the lowest.
    double a = *std::min_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(used)), b = 0.0, best = a;
    for (std::size_t i = 0; i < used; ++i)
        for (std::size_t m = i + 1; m < used; ++m) {
            // k rises strictly with the index, so the divisor is never 0. For y of -10, -9.5, -9.2
            // at k of 0, 1, 2, only the outer pair's line, slope 0.4, stays under all three.
            const double slope = (y[m] - y[i]) / (k[m] - k[i]);
            if (slope < 0.0 || slope > most_noise_slope) continue;
            const double offset = y[i] - slope * k[i];
            bool under = true;
            // The tolerance lets the line pass at the two points it was drawn through, where
            // rounding may put it a hair above.
            for (std::size_t n = 0; n < used; ++n) under = under && offset + slope * k[n] <= y[n] + 1e-12;
            if (under && offset + slope * centre > best) {
                best = offset + slope * centre;
                a = offset;
                b = slope;
            }
        }
    for (int j = 0; j < levels; ++j) {
        // The exponent's k is negative for levels finer than the first, so a rising line gives
        // them less noise than a.
        const double model = std::exp2(a + b * (first - j));
        const double e = estimate[j];
        sigma[j] = e > 0.0 ? std::min(model, e) : model;
    }
    return b;
}

} // namespace norvane

// The noise level of each scale level of a recording, for noise that is not
// white. Pink noise, hum-free room tone and most recorded hiss fall with
// frequency, so a level's noise deviation grows toward the coarse levels
// (by sqrt 2 per level for 1/f noise); one deviation taken from the finest
// level and used everywhere would leave most of the noise in the coarse
// levels, where music and speech also live.
//
// Each level's own estimate, the median absolute coefficient over 0.6745
// (window-corrected, as for the finest level), is right where the level is
// mostly noise and too high where the signal fills it: a signal only adds.
// The noise is therefore modelled as a power law in scale,
//
//     log2 sigma_j = a + b * (L - 1 - j),   0 <= b <= 1   (b = 0: white, 1/2: 1/f)
//
// laid under the estimates of the finest `fit_levels` levels, touching two
// of them and as high as it can be at their centre (weighted by the levels'
// coefficient counts, so the finest, best-estimated levels count most);
// each level then gets the smaller of the model and its own estimate.
// The medians come from log-spaced histograms, so the memory is the same
// for a file of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {

// Counts of magnitudes in bins a fixed ratio wide (about 0.85 %), from
// 2^-40 to 2^10; smaller magnitudes count in the first bin, larger in the last.
class MagnitudeHistogram {
public:
    MagnitudeHistogram();
    void add(double magnitude);
    std::uint64_t count() const { return total_; }
    // The median, interpolated within its bin (0 when empty).
    double median() const;

private:
    std::vector<std::uint64_t> bins_;
    std::uint64_t total_ = 0;
};

struct LevelNoise {
    std::vector<double> estimate; // each level's own median estimate, coarsest first (0: none)
    std::vector<double> sigma;    // the noise deviation used, coarsest first
    double slope = 0.0;           // b of the model: 0 white, 0.5 pink
    int noise_level = -1;         // the finest level that carries noise (finest_noise_level); the fit starts there
};

// A recording band-limited below the finest level's band (telephone
// speech, a source of a lower rate played at this one) holds almost no
// noise there: its estimate would set every threshold near 0. A level whose
// estimate lies more than `empty_level_db` below the next coarser one's is
// taken for empty; the finest level that is not, within the `fit_levels`
// finest, carries the noise. The finest level, or -1 for no levels.
constexpr double empty_level_db = 20.0;
int finest_noise_level(const std::vector<double> &estimate, int fit_levels = 4);

class LevelNoiseEstimator {
public:
    // `levels` scale levels of frames of 2^levels coefficients.
    explicit LevelNoiseEstimator(int levels);

    // One frame of coefficients (the module's layout: index 2^j + k is
    // coefficient k of level j), made from input windowed by `window`
    // (frame-size values). Coefficient k of level j sits at sample
    // k * size / 2^j; where the window there is below 1/2 the coefficient
    // is left out, elsewhere its magnitude is divided by the window.
    void add_frame(const float *frame, int size, const std::vector<double> &window);

    // The same for one coefficient of level `level` already divided by its
    // window.
    void add(int level, double magnitude) { histograms_[static_cast<std::size_t>(level)].add(magnitude); }

    LevelNoise result(int fit_levels = 4) const;
    // The same with each level's estimate divided by that of `unit`, an
    // estimator fed unit white noise through the same transform and window:
    // where the wavelet is long beside the window (the coarse levels), the
    // window at a coefficient's place alone misjudges the noise it carries.
    LevelNoise result(const LevelNoiseEstimator &unit, int fit_levels = 4) const;

private:
    std::vector<MagnitudeHistogram> histograms_;
};

// The model fitted to per-level estimates (coarsest first; 0 for a level
// without one), as described above, from the finest level that carries
// noise on: the empty levels finer than it keep their own estimates.
LevelNoise fit_level_noise(const std::vector<double> &estimate, int fit_levels = 4);

} // namespace norvane

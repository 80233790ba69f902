// The noise level of each scale level of a recording, for noise that is not
// white. Pink noise, hum-free room tone and most recorded hiss fall with
// frequency, so a level's noise deviation grows toward the coarse levels
// (by sqrt 2 per level for 1/f noise); one deviation taken from the finest
// level and used everywhere would leave most of the noise in the coarse
// levels, where music and speech also live.
//
// Music and speech fill some levels in almost every frame, so a level's
// median coefficient measures them as well as the noise. The noise is what
// is left where the signal is weakest: each level's short-time energy (the
// mean square of at least group_coefficients of its window-corrected
// coefficients, over as many consecutive frames as that takes) is gathered
// over the whole recording, and its lower quantile `noise_quantile` taken
// (minimum statistics). On noise alone that quantile lies below the
// noise's deviation by a factor set by how many coefficients a group holds;
// dividing by the same quantile of unit white noise through the same
// transform and window (or, without one, of the chi-square distribution)
// removes it. Where a signal is present in most of a level's groups the
// estimate is still too high, since a signal only adds. The noise is
// therefore modelled as a power law in scale,
//
//     log2 sigma_j = a + b * (L - 1 - j),   0 <= b <= most_noise_slope   (b = 0: white, 1/2: 1/f)
//
// laid under the estimates of the finest `fit_levels` levels, touching two
// of them and as high as it can be at their centre (weighted by the levels'
// coefficient counts, so the finest, best-estimated levels count most);
// each level then gets the smaller of the model and its own estimate.
// The quantiles come from log-spaced histograms, so the memory is the same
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
    // The value below which a share `q` (0 to 1) of the counts lie,
    // interpolated within its bin (0 when empty).
    double quantile(double q) const;
    double median() const { return quantile(0.5); }

private:
    std::vector<std::uint64_t> bins_;
    std::uint64_t total_ = 0;
};

// Coefficients that one short-time energy is the mean square of, at least:
// enough that the energies of noise alone spread by about a quarter, so
// that a lower quantile of them still says much of the noise.
constexpr int group_coefficients = 128;
// The share of the short-time energies below the one taken: a signal
// absent or weak in a tenth of a level's time leaves that level's noise
// measured.
constexpr double noise_quantile = 0.1;

// The q-quantile of sqrt(chi-square(k) / k): where the rms of k unit
// Gaussian values lies below a share q of the time (Wilson and Hilferty's
// approximation, good to a fraction of a per cent from k = 10).
double chi_rms_quantile(double q, double k);

// The steepest noise the model allows: a quarter steeper than 1/f noise's
// 3 dB a level. Dense music (produced recordings with no quiet moment)
// fills the finest levels' quietest tenth too, the more so toward the
// coarse ones, so that the fit then rises by 5 to 6 dB a level over pink
// noise and the extrapolated noise of the coarse levels lies 10 dB and
// more above the truth, removing the music there. No line steeper than
// this is fitted: what remains is the flat line under the lowest
// estimate, which shrinks less. Measured on the tune half of
// scripts/quality: a bound of 1/2 cost speech under pink noise up to
// 1.4 dB (the fit of true pink noise comes out a little steeper at
// times), 3/4 left two dense recordings below their input, and lines at
// the bound itself in place of the flat one left two as well.
constexpr double most_noise_slope = 0.625;

struct LevelNoise {
    std::vector<double> estimate; // each level's own estimate, coarsest first (0: none)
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
int finest_noise_level(const double *estimate, int levels, int fit_levels);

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
    // window: its square joins the level's current group.
    void add(int level, double magnitude);

    LevelNoise result(int fit_levels = 4) const;
    // The same with each level's estimate divided by that of `unit`, an
    // estimator fed unit white noise through the same transform and window:
    // where the wavelet is long beside the window (the coarse levels), the
    // window at a coefficient's place alone misjudges the noise it carries.
    LevelNoise result(const LevelNoiseEstimator &unit, int fit_levels = 4) const;

    // Each level's lower-quantile short-time rms (0: no group yet), and
    // the mean number of coefficients its groups held.
    std::vector<double> quantiles() const;
    std::vector<double> group_sizes() const;

private:
    struct Level {
        MagnitudeHistogram energies; // rms of each full group
        double sum = 0.0;            // of the squares in the current group
        int count = 0;               // coefficients in the current group
        std::uint64_t coefficients = 0; // in full groups
    };
    std::vector<Level> levels_;
};

// The model fitted to per-level estimates (coarsest first; 0 for a level
// without one), as described above, from the finest level that carries
// noise on: the empty levels finer than it keep their own estimates.
LevelNoise fit_level_noise(const std::vector<double> &estimate, int fit_levels = 4);
// The same into `sigma` (`levels` values), returning the slope b; at most
// most_fit_levels are fitted. Allocates nothing. [audio-thread]
constexpr int most_fit_levels = 16;
double fit_level_noise(const double *estimate, int levels, int fit_levels, double *sigma, int *noise_level = nullptr);

} // namespace norvane

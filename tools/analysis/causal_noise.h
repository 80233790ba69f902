// Each scale level's noise from the past alone, for a chain whose first
// seconds must not depend on the end of the recording (live, or
// `denoise --causal`). The same minimum statistics as the two-pass
// estimate (level_noise.h), over a sliding span instead of the whole
// recording: each level's short-time energies (groups of at least
// group_coefficients window-corrected coefficients) are kept for the last
// `span_frames` frames, and their lower quantile noise_quantile, divided by
// the same quantile of unit white noise through the same transform and
// window, is the level's white-equivalent deviation; the power law of
// level_noise.h is laid under the finest levels, and each level's noise in
// one windowed coefficient is that deviation times the unit noise's rms
// there. A stretch of music quieter than the noise somewhere in the span
// shows the noise; a noise that changes is followed within a span.
//
// The constructor allocates; push() allocates nothing, takes no lock and
// does no I/O. [audio-thread]
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

struct CausalNoiseSettings {
    int levels = 0;
    std::vector<double> window;        // the DWT's window, frame-size values
    std::vector<double> unit_quantile; // per level: the lower-quantile rms of unit white noise's groups
    std::vector<double> unit_rms;      // per level: the rms of one windowed coefficient of unit white noise
    double unit_scaling = 0.0;         // the same for the scaling coefficient
    std::size_t span_frames = 1;       // frames whose groups are kept
    std::size_t update_every = 4;      // frames between two new estimates
    bool largest = true;               // follow each level's largest magnitude (largest())
};

class CausalLevelNoise {
public:
    explicit CausalLevelNoise(CausalNoiseSettings settings);

    // One analysis frame (the module's layout). Returns true when noise()
    // and largest() were computed anew.
    bool push(const float *frame, int size);

    // Per level, coarsest first: the noise in one windowed coefficient (0
    // until the level has a group), and its largest magnitude so far (0
    // when the settings do not follow it).
    const std::vector<double> &noise() const { return noise_; }
    const std::vector<double> &largest() const { return largest_; }
    double slope() const { return slope_; }
    // The finest level that carries noise (finest_noise_level), -1 before
    // the first estimate.
    int noise_level() const { return noise_level_; }
    // The scaling coefficient's noise (the model one level coarser) and
    // largest magnitude so far.
    double scaling_noise() const { return scaling_noise_; }
    double scaling_largest() const { return scaling_largest_; }

private:
    struct Level {
        std::vector<float> ring; // rms of the last full groups
        std::size_t count = 0, next = 0;
        double sum = 0.0;
        int in_group = 0;
    };
    // Where a level's window-corrected coefficients count: the window at
    // their places is at least 1/2 over [first, last) and below it
    // elsewhere (for the windows the module has), with its values there.
    struct Counted {
        std::size_t first = 0, last = 0;
        bool range = false; // false: the window is not of that shape
        std::vector<double> window;
    };
    static Counted counted_in(const std::vector<double> &window, std::size_t first);
    static void add_square(Level &level, double square);
    static void close_group(Level &level, double sum, int count);
    void update();

    CausalNoiseSettings settings_;
    std::vector<Level> levels_;
    std::vector<Counted> counted_;  // per level
    std::vector<double> squares_;   // one level's window-corrected squares
    std::vector<float> scratch_;
    std::vector<double> estimate_, sigma_, noise_, largest_;
    std::size_t frames_ = 0;
    double slope_ = 0.0;
    int noise_level_ = -1;
    double scaling_noise_ = 0.0;
    double scaling_largest_ = 0.0;
};

} // namespace norvane

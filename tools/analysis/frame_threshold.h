// Soft thresholds that follow the signal frame by frame (a local
// BayesShrink). One threshold per scale level for the whole recording
// shrinks a quiet passage as little as a loud one, so the noise in the
// pauses of speech and between notes stays. Here each frame's threshold
// at level j comes from the signal's spread around that frame:
//
//     m_j      the mean square of level j's coefficients over the frame and
//              the `smooth` frames on each side (fewer at the ends)
//     s_j      sqrt(max(m_j - n_j^2, 0)), n_j the level's noise in one
//              windowed coefficient
//     r_j      n_j / s_j, how far the noise outweighs the signal
//     total_j  strength * min(n_j * (factor * r_j + rise * r_j^2), the
//              level's largest magnitude over the recording), the largest
//              when s_j is 0
//
// With rise 0 this is BayesShrink's factor * n_j^2 / s_j. The square term
// lets the threshold climb faster where a level is mostly noise, so that a
// lower factor can serve the levels the signal fills: where the signal
// dominates (r_j below 1) the threshold that leaves the least error in a
// level's coefficients lies near n_j * r_j, where noise dominates (r_j of 2
// and more) it lies well above factor * n_j * r_j.
//
// The totals then must not fall from coarse to fine (the units are chained
// soft thresholds, each from its level to the finest; see denoise.h), and
// each unit gets the rise over the level before.
//
// Frames come in as a DWT writes them; the thresholds of a frame are known
// once the `smooth` frames after it have come, so the chain that uses them
// runs on the input delayed by that many hops (and one block, for the
// thresholds to be in place before the frame arrives). The frames kept are
// 2 * smooth + 1 rows of one value per level: no memory grows with the
// recording, and push() allocates nothing. [audio-thread]
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

struct FrameThresholdSettings {
    double factor = 1.75;  // scales n^2 / s
    double strength = 1.0; // scales every total: 0 leaves the frames alone
    int smooth = 3;       // frames on each side of the one thresholded
    double rise = 0.0;     // scales n * r^2: 0 is BayesShrink
};

class FrameThresholds {
public:
    // noise[j]: n_j of each level in coefficient units, coarsest first;
    // largest[j]: the level's largest magnitude over the recording.
    // scaling_noise, scaling_largest: the same for the scaling coefficient
    // (index 0), whose threshold scaling_increment() is the chain's first
    // unit's, from index 0 on; a noise of 0 leaves it alone.
    FrameThresholds(std::vector<double> noise, std::vector<double> largest, FrameThresholdSettings settings,
                    double scaling_noise = 0.0, double scaling_largest = 0.0);

    // A frame of 2^levels coefficients in the module's layout. Returns true
    // when the thresholds of a frame (the one `smooth` frames back) are now
    // ready in totals() and increments(). The frames after the end of the
    // input are those of the silence that follows it: the caller pushes
    // them as the DWT writes them.
    bool push(const float *frame, int size);

    // New noise and largest magnitudes per level (as many as levels()),
    // and strength, for the frames still to be thresholded: a running
    // estimate.
    void set_noise(const std::vector<double> &noise, const std::vector<double> &largest, double strength,
                   double scaling_noise = 0.0, double scaling_largest = 0.0);

    int levels() const { return static_cast<int>(noise_.size()); }
    int delay_frames() const { return settings_.smooth; }
    const std::vector<float> &totals() const { return totals_; }
    // Each level's threshold by its own rule, before the totals are made
    // to rise toward the finest level: what a per-coefficient gain, which
    // no chain of soft thresholds constrains, starts from.
    const std::vector<float> &own() const { return own_; }
    // n_j of each level, as the last set_noise() or the constructor gave.
    const std::vector<double> &noise() const { return noise_; }
    double strength() const { return settings_.strength; }
    const std::vector<float> &increments() const { return increments_; }
    float scaling_increment() const { return scaling_; }

private:
    void compute(std::size_t centre);

    std::vector<double> noise_;
    std::vector<double> largest_;
    FrameThresholdSettings settings_;
    std::size_t window_;                   // 2 * smooth + 1 frames
    std::vector<double> rows_;             // window_ rows of levels() mean squares and c0^2, a ring
    double scaling_noise_ = 0.0;
    double scaling_largest_ = 0.0;
    float scaling_ = 0.0f;
    std::size_t pushed_ = 0;               // frames pushed
    std::vector<double> scratch_;          // one value per level
    std::vector<float> totals_;
    std::vector<float> own_;
    std::vector<float> increments_;
};

} // namespace norvane

// A running, robust estimate of the white-noise level of a live stream,
// where no second pass over the whole recording is possible.
//
// Each frame of an analysis DWT (no window, hop 1) gives one estimate:
// the median absolute value of its finest scale level over 0.6745, the
// median absolute deviation of a normal distribution. The finest level of
// most sounds holds little but noise, and the median ignores the few large
// coefficients that a transient puts there. Over time the running estimate
// is the median of the last `history` frames' estimates, so a loud stretch
// shorter than half of that span does not move it.
//
// A noise-only stretch gives a better estimate than any running one: in
// the learn mode the frames' estimates are averaged from the moment it
// begins, and the hold mode keeps that average (falling back to the running
// estimate while nothing has been learned).
//
// The constructor allocates; everything else allocates nothing, takes no
// lock and does no I/O. [audio-thread]
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace norvane {

enum class NoiseMode : int { running = 0, learn = 1, hold = 2 };

class NoiseTracker {
public:
    static constexpr std::size_t history = 63;

    // `frame_size`: the analysis frames' length, a power of two.
    explicit NoiseTracker(int frame_size);

    // Takes one analysis frame (frame_size coefficients, finest level last).
    void add_frame(std::span<const float> frame);
    void set_mode(NoiseMode mode);
    NoiseMode mode() const { return mode_; }

    // The estimate that applies in the current mode: the noise's standard
    // deviation in sample units (0 before any frame).
    double estimate() const;
    double running() const { return running_; }
    // The learned average, or 0 when nothing has been learned.
    double learned() const { return learned_frames_ > 0 ? learned_sum_ / static_cast<double>(learned_frames_) : 0.0; }
    // Sets the learned estimate (a restored session): held as one frame's.
    void set_learned(double sigma);

private:
    double frame_estimate(std::span<const float> frame);

    NoiseMode mode_ = NoiseMode::running;
    std::vector<float> scratch_;   // the finest level's magnitudes
    std::vector<float> recent_;    // ring of the last frames' estimates
    std::vector<float> sorted_;    // scratch for their median
    std::size_t recent_count_ = 0;
    std::size_t recent_next_ = 0;
    double running_ = 0.0;
    double learned_sum_ = 0.0;
    std::size_t learned_frames_ = 0;
};

} // namespace norvane

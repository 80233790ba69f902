// How far the energy of each scale level has climbed above what it was
// shortly before: a note that enters while another still sounds, or that
// swells in slowly (a bow, a breath, an organ pipe), adds to the energy of
// the levels of its own partials over tens of milliseconds, where a frame
// detector that looks a few milliseconds back sees each step too small.
//
//     S_l(k)   the mean of ln(energy of level l / frame size) over the
//              last `smooth` frames
//     R_l(k)   the largest S_l over the `window` frames that end `lag`
//              frames before k
//     swell(k) sum over the levels of max(0, S_l(k) - R_l(k) - 1)
//
// A level counts once its energy stands a factor e above the loudest it
// was in that stretch, so a tremolo or vibrato, which returns to levels it
// had a moment before, does not count, nor does a decay. The coarsest two
// levels (one and two coefficients a frame) are left out: their energy in
// one frame swings with the phase of what they hold.
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

class LevelSwell {
public:
    // For frames of `groups` groups (LevelChange: the scaling coefficient,
    // then the levels, coarsest first) of `frame_size` coefficients, each
    // energy multiplied by `scale` (to that of a signal at a peak of 1).
    LevelSwell(std::size_t groups, int frame_size, double scale, std::size_t smooth, std::size_t lag,
               std::size_t window);

    // The next frame's energies (one per group); its swell.
    double next(const float *energy);

private:
    static constexpr std::size_t first_level = 2;
    std::size_t levels_;
    float factor_; // scale / frame size
    std::size_t smooth_, lag_, window_;
    std::vector<double> recent_; // each level's last `smooth` log energies, a ring
    std::vector<double> sum_;    // their sums
    std::vector<double> delayed_; // each level's S over the last `lag` frames, a ring
    // Each level's largest S over the window, as a queue of the frames
    // that may still become the largest (each louder than all after it),
    // oldest first: a ring of window + 1 per level, so that the window's
    // largest costs no search over it.
    std::vector<std::size_t> frame_;
    std::vector<double> value_;
    std::vector<std::size_t> head_, count_;
    std::size_t frames_ = 0;
    std::size_t slot_ = 0, delay_ = 0; // this frame's places in the rings of `smooth` and of `lag`
};

} // namespace norvane

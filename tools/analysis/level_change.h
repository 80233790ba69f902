// What changes in each scale level of a coefficient frame from one frame to
// the next, in one pass over the frame: for the scaling coefficient (index
// 0) and for each level (indices 2^l .. 2^(l+1) - 1, level 0 the coarsest),
// the sum of the magnitudes of the differences from the previous frame and
// the sum of the squares of the frame's coefficients. The first sum, over a
// stretch of levels and divided by the frame's size, is the mean absolute
// difference WT_Onset measures on that stretch (up to the order of the
// additions); the second is the level's energy.
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

class LevelChange {
public:
    // For frames of `size` coefficients (a power of two).
    explicit LevelChange(std::size_t size);

    // The groups a frame splits into: the scaling coefficient, then each
    // level, coarsest first.
    std::size_t groups() const { return groups_; }

    // Measures `frame` against the frame before it and keeps it for the
    // next: difference[g] and energy[g] for each group g. The first frame
    // is compared with zeros. [audio-thread]
    void measure(const float *frame, float *difference, float *energy) noexcept;

private:
    std::size_t groups_;
    std::vector<float> previous_;
};

} // namespace norvane

// A scalogram: the magnitude of each coefficient of the frames that reach a
// unit, per scale level over time. Levels are bands of rows, the finest on
// top; each coefficient is drawn at the time it describes within its frame.
// Each frame fills the hop of time around its centre, so overlapping frames
// tile the time axis. Magnitudes are shown in decibels below the loudest
// coefficient drawn, over a 60 dB range, in a perceptual colour map.
//
// Each band is labelled with its level and the part of the spectrum it
// holds at the render's sample rate (transform_levels.h).
//
//   level   Hz
//   9 12k-24k  +-------------------------------------+  finest: 512 per frame
//              |||||||||||||||||||||||||||||||||||||||
//              +-------------------------------------+  ...
//   1   47-94  |      |      |      |      |      |   2 per frame
//   0   23-47  +-------------------------------------+  coarsest: 1 per frame
//              0.0    0.5    1.0    1.5    2.0   time (s)
#pragma once

#include "tools/graph/graph_design.h"
#include "tools/analysis/image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvane {

// Where a frame's coefficients lie in time: the frame and hop sizes of the
// DWT that starts the chain, and the render's clock.
struct FrameTiming {
    int frame_size = 0; // samples of audio in a frame
    int hop = 0;        // samples between frames
};

// The timing of the frames that reach unit `unit_id`, found by following
// its chain input back to the DWT that starts the chain. Throws InputError
// when no DWT feeds the unit.
FrameTiming frame_timing(const GraphDesign &graph, const std::string &unit_id);

// "12k-24k", "750-1.5k", "47-94": the band of `level` of `levels` at
// `sample_rate`, short enough for the picture's margin.
std::string band_label(int level, int levels, double sample_rate);

struct ScalogramLayout {
    double sample_rate = 48000.0;
    int block_size = 64;
    FrameTiming timing;
    std::size_t total_frames = 0; // samples of audio the time axis spans
    int width = 1200;             // pixels of the plot area
};

class Scalogram {
public:
    explicit Scalogram(const ScalogramLayout &layout);

    // A frame that reached the unit in block `block`.
    void add_frame(std::uint64_t block, std::span<const float> coefficients);
    std::size_t frames_added() const { return frames_added_; }

    Image draw() const;

private:
    void ensure_levels(std::size_t count);
    double loudest() const;

    ScalogramLayout layout_;
    int levels_ = 0;
    std::vector<float> grid_; // levels_ rows of layout_.width magnitudes
    std::size_t frames_added_ = 0;
};

} // namespace norvane

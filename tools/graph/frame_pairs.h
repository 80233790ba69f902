// Each IDWT of a graph with the DWT whose frames reach it, followed back
// through the chain (input 0 of every unit between them), and what the two
// do to a sound that no unit between them changes:
//
//   output(t) = input(t - latency) * S(t),  S(t) = sum over the frames k
//               covering t of analysis_window(t - k*hop) * synthesis_window(t - k*hop)
//
// S repeats with the hop; it is the pair's overlap-add gain. Sine windows
// at a hop of 1/2, no windows at a hop of 1, or a Hann window in and none
// out at a hop of 1/2 give 1 everywhere: the output keeps the input's
// level. Hann windows on both sides at a quarter hop give 1.5.
#pragma once

#include "tools/graph/graph_design.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane {

// A window, frame and wavelet as the units' set-up takes them from their
// inputs: truncated, a frame size out of range replaced by the buffer's,
// a window kind without a shape (other than sine and Hann) as none (-1), a
// wavelet kind out of range as kind 0.
struct FrameSettings {
    int window = -1;
    int frame = 0;
    int wavelet = 0;
};

// S over one hop: its least and largest value.
struct OverlapGain {
    double least = 0.0;
    double largest = 0.0;
    bool is_one() const;
};

struct FramePair {
    std::string dwt, idwt; // ids
    // Known only when every input it depends on is a constant and the
    // DWT's buffer is one the graph declares.
    std::optional<FrameSettings> analysis, synthesis;
    int hop = 0; // samples, as the DWT settles it (a whole number of blocks)
    std::optional<OverlapGain> gain;
};

// The DWT whose frames reach `idwt`: its chain followed back through the
// units in between, each of which passes on the chain at its input 0. Null
// when the chain does not start at a DWT.
const UnitDesign *feeding_dwt(const GraphDesign &graph, const UnitIndex &index, const UnitDesign &idwt);

// Frames of the transforms `dwt` makes: its buffer's, or -1 when its buffer
// is not a constant naming one the graph declares.
int transform_frames(const GraphDesign &graph, const UnitDesign &dwt);

// A frame-size input as the units' set-up takes it: truncated (saturating:
// any float may stand there), and the transform's size when below 1 or
// beyond it. Unchanged but for the truncation when the transform's size is
// not known (`transform_size` <= 0).
int kept_frame(float value, int transform_size);

// The pairs in the order of the graph's IDWTs; an IDWT that no DWT feeds
// has no pair.
std::vector<FramePair> frame_pairs(const GraphDesign &graph);

// "hann in, hann out at a hop of 256 of 1024: overlap-add gain 1.5
// (+3.5 dB)": one line for `norvane check`.
std::string describe_pair(const FramePair &pair);

// One line for each pair whose DWT and IDWT disagree: another wavelet or
// frame size, or other windows that do not overlap-add to 1. Such a pair
// changes a sound that no unit between them touches.
std::vector<std::string> frame_pair_warnings(const GraphDesign &graph);

// One line for each pair whose overlap-add gain is not 1: the output is
// louder or softer than the input, or its level ripples with the hop.
std::vector<std::string> overlap_gain_warnings(const GraphDesign &graph);

} // namespace norvane

// Copies the coefficient frames that reach one unit of a running graph, for
// drawing them. The tap stands in for the unit's calculation function and
// calls the real one, so the unit and the graph run unchanged. It copies,
// before the unit runs, the buffer that the unit's chain input names in
// each block in which that input carries a frame; at a DWT, which starts
// chains, it copies the frame the DWT has just written. Copying allocates
// nothing: the frame store is sized for the graph's largest buffer.
#pragma once

#include "tools/graph/built_graph.h"

#include <span>
#include <string>
#include <vector>

namespace norvane {

class FrameTap {
public:
    // Throws InputError when `unit_id` is no unit of the graph, or when
    // another tap is already installed on the same unit.
    FrameTap(BuiltGraph &built, const std::string &unit_id);
    ~FrameTap();
    FrameTap(const FrameTap &) = delete;
    FrameTap &operator=(const FrameTap &) = delete;

    // The frame that reached the unit in the block last run, or an empty
    // span when none did. Each block's frame is given out once.
    std::span<const float> take_frame();

    // From now on, each frame that reaches the unit is replaced, before the
    // unit runs, by the next of `count` rows of `length` coefficients (cut
    // or padded with zeros to the buffer's length), then by zeros once the
    // rows are used up: coefficients of the caller's own, run through the
    // unit (an IDWT) as if the chain had made them. Not at a DWT. The rows
    // must outlive the tap's run.
    void replace_frames(const float *rows, std::size_t count, std::size_t length);

    // Called by the stand-in calculation function. [audio-thread]
    void capture(const UnitHeader *unit, float chain_value) noexcept;

private:
    UnitHeader *unit_;
    UnitCalcFunc original_;
    bool after_; // capture after the unit runs (DWT)
    std::vector<float> frame_;
    std::size_t length_ = 0;
    bool fresh_ = false;
    const float *rows_ = nullptr;
    std::size_t row_count_ = 0, row_length_ = 0, next_row_ = 0;
    bool replacing_ = false;

    friend void frame_tap_calc(UnitHeader *unit, int sample_count);
};

} // namespace norvane

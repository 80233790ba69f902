// The two detectors that end a chain and output a control value instead of
// a chain value. Neither changes the frame.
#pragma once

#include "norvane_host.h"

#include <cstdint>

// WT_Onset: how much the frame has changed since the previous one (the mean
// absolute difference m of all coefficients), reported as an onset with a
// minimum gap between onsets.
//
// Inputs: 0 chain; 1 threshold: an onset needs m strictly above it;
// 2 minimum gap in frames, truncated toward zero, negative and NaN counting
// as 0; 3 raw output: above 0.5 the unit outputs m instead of 0 / 1.
// Output: 1 in a frame block with an onset, 0 in other frame blocks (or m in
// raw mode), `held_value` in blocks without a frame.
struct WT_Onset {
    UnitHeader header;
    int32_t stored_count;  // count previous_frame was made for; fixed once set
    int32_t wait_count;    // frames to wait before the next onset; 0: may report now
    float *previous_frame; // stored_count floats from the pool; NULL until the first frame
    float held_value;      // last m output in raw mode; 0 until then
};

// WT_ModulusSum: the sum of the magnitudes of all coefficients of the latest
// frame, index 0 included; held between frames, 0 before the first.
struct WT_ModulusSum {
    UnitHeader header;
    float held_value;
};

void WT_Onset_Ctor(UnitHeader *unit);
void WT_Onset_Dtor(UnitHeader *unit);
void WT_ModulusSum_Ctor(UnitHeader *unit);

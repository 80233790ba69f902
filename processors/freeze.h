// WT_Freeze: holds the coarsest scale levels of a frame while the finer
// levels and the scaling coefficient follow the live input.
//
// Inputs: 0 chain; 1 freeze: above 0 (strictly) frozen, otherwise recording;
// 2 level fraction: the share of the L levels, from the coarsest, held
// while frozen (at least one level, at most L).
#pragma once

#include "norvane_host.h"

#include <cstdint>

struct WT_Freeze {
    UnitHeader header;
    int32_t stored_count; // count of the frame the store was made for; fixed once set
    float *stored_frame;  // stored_count floats from the pool; NULL until the first frame
};

void WT_Freeze_Ctor(UnitHeader *unit);
void WT_Freeze_Dtor(UnitHeader *unit);

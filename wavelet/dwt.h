// DWT: state record and entry points, for registration and tests.
#pragma once

#include "dwt_base.h"

struct DWT {
    DWTBase base;
    float *frame_buffer; // frame_size floats; NULL after a failed construction
};

void DWT_Ctor(UnitHeader *unit);
void DWT_Dtor(UnitHeader *unit);

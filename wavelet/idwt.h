// IDWT: state record and entry points, for registration and tests.
#pragma once

#include "dwt_base.h"

struct IDWT {
    DWTBase base;
    float *overlap_buffer; // frame_size floats; NULL after a failed construction
    float *inverse_frame;  // frame_size floats; NULL after a failed construction
};

void IDWT_Ctor(UnitHeader *unit);
void IDWT_Dtor(UnitHeader *unit);

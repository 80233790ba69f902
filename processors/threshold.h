// The four magnitude threshold processors. Each is a chain processor whose
// state is the UnitHeader alone.
//
// Inputs: 0 chain; 1 threshold t, in coefficient units (any float); 2 first
// index, truncated toward zero, negative and NaN counting as 0: coefficients
// below it are spared (1 spares the scaling coefficient).
#pragma once

#include "norvane_host.h"

void WT_MagAbove_Ctor(UnitHeader *unit);       // keeps |x| >= t, zeroes the rest
void WT_MagBelow_Ctor(UnitHeader *unit);       // keeps |x| < t, zeroes the rest
void WT_MagClip_Ctor(UnitHeader *unit);        // limits x to [-t, t]
void WT_SoftThreshold_Ctor(UnitHeader *unit);  // shrinks x toward 0 by t

// The scale-band processors: silence whole scale levels, or the start of
// every level. Chain processors whose state is the UnitHeader alone; neither
// touches the scaling coefficient (index 0).
#pragma once

#include "norvane_host.h"

// Input 1, the fraction, in -1 .. 1: above 0 the share of the L levels
// zeroed from the coarse end, below 0 the share zeroed from the fine end;
// 0, beyond -1 .. 1 or NaN: nothing.
void WT_FilterScale_Ctor(UnitHeader *unit);
// Input 1, the fraction, in 0 .. 1: the share of every level zeroed from its
// start (its earliest coefficients); 0 or less, above 1 or NaN: nothing.
void WT_TimeWipe_Ctor(UnitHeader *unit);

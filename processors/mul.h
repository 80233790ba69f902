// WT_Mul: joins two chains. Each detail coefficient of chain A's frame is
// multiplied by the magnitude of the same coefficient of chain B's frame, so
// B acts as a time-scale envelope on A with A's signs kept. State: the
// UnitHeader alone.
//
// Inputs: 0 chain A (changed in place, passed on); 1 chain B (only read).
// Output: chain A's value in blocks in which both chains bring a frame, -1
// otherwise.
#pragma once

#include "norvane_host.h"

void WT_Mul_Ctor(UnitHeader *unit);

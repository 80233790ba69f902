/*
 * Gives the processors their pointer to the host's function table and registers each unit by name,
 * state size, constructor and destructor. Constructors such as WT_Freeze_Ctor cast the UnitHeader
 * they get to their own struct and write past the header, so the size passed must be that
 * struct's.
 */
#include "init_wt.h"

#include "detectors.h"
#include "freeze.h"
#include "mul.h"
#include "scale_band.h"
#include "threshold.h"
#include "transient.h"

namespace processors {
InterfaceTable *ft = nullptr;
}

// Registered after DWT and IDWT, in this fixed order. The units without a
// destructor own no memory; their state is the header alone.
void initWT(InterfaceTable *table) {
    // Set before the first registration, since WT_Freeze and WT_Transient call rt_alloc and
    // rt_free through `ft` without testing it for null.
    processors::ft = table;
    table->define_unit("WT_MagAbove", sizeof(UnitHeader), WT_MagAbove_Ctor, nullptr, 0);
    table->define_unit("WT_MagBelow", sizeof(UnitHeader), WT_MagBelow_Ctor, nullptr, 0);
    table->define_unit("WT_MagClip", sizeof(UnitHeader), WT_MagClip_Ctor, nullptr, 0);
    table->define_unit("WT_SoftThreshold", sizeof(UnitHeader), WT_SoftThreshold_Ctor, nullptr, 0);
    table->define_unit("WT_FilterScale", sizeof(UnitHeader), WT_FilterScale_Ctor, nullptr, 0);
    table->define_unit("WT_Mul", sizeof(UnitHeader), WT_Mul_Ctor, nullptr, 0);
    table->define_unit("WT_TimeWipe", sizeof(UnitHeader), WT_TimeWipe_Ctor, nullptr, 0);
    table->define_unit("WT_Freeze", sizeof(WT_Freeze), WT_Freeze_Ctor, WT_Freeze_Dtor, 0);
    table->define_unit("WT_Onset", sizeof(WT_Onset), WT_Onset_Ctor, WT_Onset_Dtor, 0);
    table->define_unit("WT_Transient", sizeof(WT_Transient), WT_Transient_Ctor, WT_Transient_Dtor, 0);
    table->define_unit("WT_ModulusSum", sizeof(WT_ModulusSum), WT_ModulusSum_Ctor, nullptr, 0);
}

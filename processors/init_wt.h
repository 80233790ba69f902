// Registration of the WT_ coefficient units.
#pragma once

#include "norvane_host.h"

// Keeps `table` as the processors' own table and registers the eleven WT_
// units, in their fixed order. Called by `load` only. [load]
void initWT(InterfaceTable *table);

#include "init_wt.h"

namespace processors {
InterfaceTable *ft = nullptr;
}

void initWT(InterfaceTable *table) { processors::ft = table; }

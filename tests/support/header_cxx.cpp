// Compiles the host interface as C++.
#include "norvane_host.h"

int nv_header_compiles_as_cxx() { return static_cast<int>(sizeof(InterfaceTable)); }

/* Compiles the host interface as C. */
#include "norvane_host.h"

int nv_header_compiles_as_c(void) { return (int)sizeof(InterfaceTable); }

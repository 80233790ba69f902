// The module's three exported entry points. Everything else in the module
// is hidden (see exports.map), so a host finds exactly these by name.
#include "norvane_host.h"

#include "processors/init_wt.h"
#include "wavelet/dwt.h"
#include "wavelet/idwt.h"
#include "wavelet/transform.h"

#define NV_EXPORT extern "C" __attribute__((visibility("default")))

NV_EXPORT int api_version(void) { return NV_API_VERSION; }

NV_EXPORT int server_type(void) { return NV_SERVER_TYPE; }

NV_EXPORT void load(InterfaceTable *table) {
    wavelet::ft = table;
    wavelets_choose_transform(table->print_message);
    table->define_unit("DWT", sizeof(DWT), DWT_Ctor, DWT_Dtor, 0);
    table->define_unit("IDWT", sizeof(IDWT), IDWT_Ctor, IDWT_Dtor, 0);
    initWT(table);
}

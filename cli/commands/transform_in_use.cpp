/*
 * Puts into words which wavelet kernels run here: the level found for NORVANE_TRANSFORM or, when
 * that comes out negative, the widest one, with the request that could not be met quoted at the
 * end.
 */
#include "transform_in_use.h"

#include "wavelet/transform.h"

#include <cstdlib>

namespace norvane::cli {

std::string transform_in_use() {
    const char *requested = std::getenv("NORVANE_TRANSFORM");
    int level = wavelets_level_for(requested);
    std::string unusable;
    if (level < 0) {
        level = wavelets_widest_level();
        unusable = std::string("; NORVANE_TRANSFORM=") + requested + " is not one this build and processor have";
    }
    const std::string name = wavelets_kernels(level)->name;
    if (level == NV_TRANSFORM_GSL) return name + " (GSL's own functions)" + unusable;
    return name + " (the module's own kernels; GSL's results bit for bit)" + unusable;
}

} // namespace norvane::cli

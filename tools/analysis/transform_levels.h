#pragma once

#include <cstddef>

namespace norvane {

// The levels of a wavelet transform of `size` coefficients: log2 of a power
// of two (of anything else, that of the largest power of two below it).
inline int transform_levels(std::size_t size) {
    int levels = 0;
    for (std::size_t rest = size; rest > 1; rest >>= 1) ++levels;
    return levels;
}

} // namespace norvane

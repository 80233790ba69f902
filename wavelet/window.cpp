#include "dwt_base.h"

#include <cmath>

// Periodic windows: the divisor is n, not n - 1, so entry 0 is 0 and entry
// n/2 is 1, and windows at a hop of n/2 (sine) or n/4 (Hann) overlap-add to
// a constant. The angle step is formed in single precision on purpose; the
// small asymmetry it leaves is part of the window's definition.
float *wavelets_create_window(DWTBase *unit, int kind, int n) {
    float *window = static_cast<float *>(
        wavelet::ft->rt_alloc(unit->header.world, static_cast<size_t>(n) * sizeof(float)));
    if (!window) return nullptr;
    if (kind == 1) {
        const double step = static_cast<double>(6.2831855f / static_cast<float>(n));
        for (int i = 0; i < n; ++i)
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(i * step));
    } else if (kind == 0) {
        const double step = static_cast<double>(3.1415927f / static_cast<float>(n));
        for (int i = 0; i < n; ++i) window[i] = static_cast<float>(std::sin(i * step));
    } else {
        // Kinds without a shape of their own are rectangular: the frame
        // passes as it would without a window.
        for (int i = 0; i < n; ++i) window[i] = 1.0f;
    }
    return window;
}

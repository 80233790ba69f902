/*
 * Converts frames between float samples and the transform's doubles, and sums overlapping frames
 * for IDWT.
 */
#include "sample_loops.h"

namespace wavelet {

NV_VECTOR_CLONES void widen(double *to, const float *from, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<double>(from[i]);
}

// Casting the factors instead of the product would skip the rounding to float and change the
// coefficients.
NV_VECTOR_CLONES void widen_windowed(double *to, const float *from, const float *window, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<double>(from[i] * window[i]);
}

NV_VECTOR_CLONES void narrow(float *to, const double *from, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

NV_VECTOR_CLONES void narrow_windowed(float *to, const double *from, const float *window, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]) * window[i];
}

// When IDWT has played a whole frame, n is 0 and nothing is added.
NV_VECTOR_CLONES void add_into(float *to, const float *from, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] += from[i];
}

} // namespace wavelet

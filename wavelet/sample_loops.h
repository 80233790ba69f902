// The loops that move a frame between the units' single-precision samples
// and the double-precision array the transform works on, and the
// overlap-add. Kept apart from the units' bookkeeping, and compiled for
// whole vectors.
//
// On x86-64 each is built twice, for the baseline instruction set and for
// AVX2; the loader picks one when the module is opened. Each element is one
// conversion and at most one multiply or one add, with no multiply feeding
// an add that could be fused, so both versions give the same floats.
#pragma once

#include "norvane_host.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NV_VECTOR_CLONES
#endif

namespace wavelet {

// to[i] = from[i], widened.
void widen(double *to, const float *from, int n) NV_NONBLOCKING;
// to[i] = from[i] * window[i], the product in single precision, widened.
void widen_windowed(double *to, const float *from, const float *window, int n) NV_NONBLOCKING;
// to[i] = from[i], narrowed to single precision.
void narrow(float *to, const double *from, int n) NV_NONBLOCKING;
// to[i] = from[i] narrowed, then times window[i] in single precision.
void narrow_windowed(float *to, const double *from, const float *window, int n) NV_NONBLOCKING;
// to[i] += from[i], in single precision.
void add_into(float *to, const float *from, int n) NV_NONBLOCKING;

} // namespace wavelet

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

#include "common/vector_clones.h"

namespace wavelet {

// to[i] = from[i], widened.
void widen(double *to, const float *from, int n) NV_NONBLOCKING;
// to[i] = from[i], narrowed to single precision.
void narrow(float *to, const double *from, int n) NV_NONBLOCKING;
// The analysis unit's frame into `to`: frame[i] times window[i] in single
// precision (no product with no window), widened; meanwhile the collector
// `frame` moves its last n - hop samples to its start, as a memmove would:
// one pass over the collector instead of two. 0 < hop <= n.
void widen_and_shift(double *to, float *frame, const float *window, int n, int hop) NV_NONBLOCKING;

// The resynthesis unit's newest frame in one pass: `frame` gets `from`
// narrowed, then times `window` in single precision when there is one, and
// `overlap` gets overlap[i + played] + frame[i] for i below n - played and
// frame[i] from there on: the move of the part still to play, the add and
// the copy of the tail, as three passes would give them. 0 <= played <= n.
void overlap_add_frame(float *overlap, float *frame, const double *from, const float *window, int n,
                       int played) NV_NONBLOCKING;

} // namespace wavelet

// Several frames of the same wavelet and length transformed in one call:
// GSL's periodic pyramid (gsl_wavelet_transform_forward or _inverse, stride
// 1) of each frame, bit for bit, as the one-frame transforms give it. The
// kernels put one frame in each lane of a vector (2 frames with SSE2, 4 with
// AVX2, 8 with AVX-512) and take any number of frames in groups of that
// many, with fewer passes over memory than one frame at a time needs (see
// docs/transform.md for what that saves).
#pragma once

#include "wavelet/transform.h"

#include <stddef.h>

// Transforms each of frames[0 .. count) (n doubles each, n a power of two)
// in place, in `direction`. The frames must not overlap one another or the
// scratch.
typedef void (*WaveletFramesFunc)(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                                  gsl_wavelet_direction direction, double *scratch) NV_NONBLOCKING;

// Doubles of scratch that wavelets_transform_frames needs for frames of
// n values at `kernels`' level (from wavelets_kernels), or at the level
// chosen at load when `kernels` is NULL. To be taken from the pool at
// set-up: the transform itself allocates nothing. [construction]
size_t wavelets_frames_scratch(const WaveletKernels *kernels, size_t n);

// The transform in `direction` of `count` frames of n values with the
// wavelet `w`, at `kernels`' level (NULL: the level chosen at load).
// `scratch` holds at least wavelets_frames_scratch(kernels, n) doubles; its
// contents are left undefined. [audio-thread]
void wavelets_transform_frames(const WaveletKernels *kernels, const gsl_wavelet *w, double *const *frames,
                               size_t n, size_t count, gsl_wavelet_direction direction,
                               double *scratch) NV_NONBLOCKING;

// The discrete wavelet transform of a frame: GSL's periodic pyramid
// (gsl_wavelet_transform_forward and _inverse, stride 1), computed either by
// GSL itself or by the module's own kernels, which give the same doubles bit
// for bit on every input, NaN payloads and signed zeros included.
//
// The kernels come in one build per instruction set (SSE2, the x86-64
// baseline; AVX2; AVX-512). Which one runs is chosen once, when the module
// is loaded: the widest the processor has, unless NORVANE_TRANSFORM names
// another (`gsl`, `sse2`, `avx2`, `avx512`). A build configured with
// NORVANE_GSL_TRANSFORM, or for another processor, has GSL's only.
#pragma once

#include "norvane_host.h"

#include <gsl/gsl_wavelet.h>

#include <stddef.h>

enum {
    NV_TRANSFORM_GSL = 0,
    NV_TRANSFORM_SSE2 = 1,
    NV_TRANSFORM_AVX2 = 2,
    NV_TRANSFORM_AVX512 = 3,
    NV_TRANSFORM_LEVELS = 4
};

// Transforms `data` (n doubles, n a power of two) in place. The workspace
// must hold at least n doubles; its contents are left undefined.
typedef void (*WaveletTransformFunc)(const gsl_wavelet *w, double *data, size_t n,
                                     gsl_wavelet_workspace *work) NV_NONBLOCKING;

struct WaveletKernels {
    const char *name; // as NORVANE_TRANSFORM spells it
    WaveletTransformFunc forward;
    WaveletTransformFunc inverse;
};

// The kernels of `level`, or NULL when this build or this processor lacks
// them. GSL's level is always there.
const WaveletKernels *wavelets_kernels(int level);

// The level that an environment value selects: the widest available for
// NULL or "", the named one if available. -1 for a name that is not a
// level, or a level this build or processor lacks.
int wavelets_level_for(const char *name);

// The widest level this build and processor have.
int wavelets_widest_level(void);

// Reads NORVANE_TRANSFORM and selects the level; a value that cannot be
// used is reported through `report` (printf-like) and the widest level
// runs. Called once, by the module's `load`. [construction]
void wavelets_choose_transform(int (*report)(const char *format, ...));

// The transforms of the chosen level. [audio-thread]
void wavelets_forward(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING;
void wavelets_inverse(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING;

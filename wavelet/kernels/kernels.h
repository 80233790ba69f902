// The module's own transforms (one frame forward and inverse, several
// frames in either direction) for each instruction set, each built in a
// file of its own with that set enabled. Only the dispatcher calls them,
// after asking the processor.
#pragma once

#include "frames.h"

#include <stdint.h>

#define NV_DECLARE_KERNELS(isa)                                                                              \
    void wavelets_forward_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING;                                                                                      \
    void wavelets_inverse_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING;                                                                                      \
    void wavelets_frames_##isa(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,          \
                               gsl_wavelet_direction direction, double *scratch) NV_NONBLOCKING;

// GSL's own functions, one frame after another, with the first n doubles
// of `scratch` as their workspace.
void wavelets_frames_by_gsl(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                            gsl_wavelet_direction direction, double *scratch) NV_NONBLOCKING;

NV_DECLARE_KERNELS(sse2)
NV_DECLARE_KERNELS(avx2)
NV_DECLARE_KERNELS(avx512)

#undef NV_DECLARE_KERNELS

// The entry points of one instruction set's file, after its namespace has
// included pyramid.h.
#define NV_DEFINE_KERNELS(isa)                                                                               \
    void wavelets_forward_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING {                                                                                     \
        if (wavelet::isa::has_kernel(w))                                                                              \
            wavelet::isa::forward_by_length[w->nc / 2](w, data, n, work);                                             \
        else                                                                                                 \
            gsl_wavelet_transform_forward(w, data, 1, n, work);                                              \
    }                                                                                                        \
    void wavelets_inverse_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING {                                                                                     \
        if (wavelet::isa::has_kernel(w))                                                                              \
            wavelet::isa::inverse_by_length[w->nc / 2](w, data, n, work);                                             \
        else                                                                                                 \
            gsl_wavelet_transform_inverse(w, data, 1, n, work);                                              \
    }                                                                                                         \
    void wavelets_frames_##isa(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,          \
                               gsl_wavelet_direction direction, double *scratch) NV_NONBLOCKING {           \
        if (wavelet::isa::has_kernel(w))                                                                     \
            wavelet::isa::frames_by_length[w->nc / 2](w, frames, n, count, direction, scratch);              \
        else                                                                                                 \
            wavelets_frames_by_gsl(w, frames, n, count, direction, scratch);                                 \
    }

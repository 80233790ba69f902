// The module's own transforms, one pair per instruction set, each built in
// a file of its own with that set enabled. Only the dispatcher calls them,
// after asking the processor.
#pragma once

#include "wavelet/transform.h"

#define NV_DECLARE_KERNELS(isa)                                                                              \
    void wavelets_forward_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING;                                                                                      \
    void wavelets_inverse_##isa(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work)  \
        NV_NONBLOCKING;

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
    }

// The forward DWT, as gsl_wavelet_transform_forward computes it, value for
// value: at each level, from n = size down to 2, smooth value i (of n/2) is
//
//     h1[0] * a[j(0)] + h1[1] * a[j(1)] + ... + h1[nc-1] * a[j(nc-1)]
//
// summed in that order from 0, and detail value i the same with g1, where
// j(k) = (2i - offset + k) mod n. GSL takes every index through that
// modulo and each sum through a dependent chain of additions; here the
// level's even and odd samples are first set apart, and the values whose
// inputs do not wrap are computed eight at a time in vector registers,
// which is the same arithmetic in the same order for each value (no
// multiply is fused with an add; see sample_loops.h).
#pragma once

#include "norvane_host.h"

#include <gsl/gsl_wavelet.h>

#include <cstddef>

namespace wavelet {

// `data`: n doubles, n a power of two, transformed in place with the
// filters of `w`; `scratch`: n doubles of workspace (a gsl_wavelet_workspace
// of at least n holds them).
void forward_transform(const gsl_wavelet *w, double *data, std::size_t n, double *scratch) NV_NONBLOCKING;

} // namespace wavelet

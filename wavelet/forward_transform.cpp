#include "forward_transform.h"

#include "sample_loops.h"

#include <cstring>

// In a sanitizer build the loops run uninstrumented, as GSL's did: with a
// check on every load, a live graph of a few hundred chains missed every
// deadline. (Without the choice of instruction set, which the compiler
// does not combine with that.) The tests build them instrumented
// (NORVANE_INSTRUMENTED_TRANSFORM), so that their indexing is checked
// against GSL's there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NV_SANITIZED 1
#endif
#if defined(NV_SANITIZED) && !defined(NORVANE_INSTRUMENTED_TRANSFORM)
#define NV_UNCHECKED __attribute__((no_sanitize("address", "undefined")))
#define NV_LOOP NV_UNCHECKED
#else
#define NV_UNCHECKED
#define NV_LOOP NV_VECTOR_CLONES
#endif

namespace wavelet {

namespace {

// Four values side by side (two vector registers with SSE2, one with AVX2).
typedef double Four __attribute__((vector_size(32)));

// The level's input, split into its even and odd samples: then every tap
// of four neighbouring values reads four neighbouring samples of one half.
NV_LOOP void split(const double *a, std::size_t half, double *even, double *odd) NV_NONBLOCKING {
    for (std::size_t m = 0; m < half; ++m) {
        even[m] = a[2 * m];
        odd[m] = a[2 * m + 1];
    }
}

NV_UNCHECKED inline double sample(const double *even, const double *odd, std::size_t t) NV_NONBLOCKING {
    return (t & 1) ? odd[t >> 1] : even[t >> 1];
}

// The values whose inputs wrap around the end, one at a time through the
// index modulo n. GSL adds each sum into a zeroed workspace: 0.0 + h,
// which differs from h for -0.0.
NV_UNCHECKED void wrapped(const gsl_wavelet *w, const double *even, const double *odd, std::size_t n, std::size_t from,
             std::size_t to, double *smooth, double *detail) NV_NONBLOCKING {
    const std::size_t mask = n - 1, shift = w->nc * n - w->offset;
    for (std::size_t i = from; i < to; ++i) {
        double h = 0.0, g = 0.0;
        for (std::size_t k = 0; k < w->nc; ++k) {
            const double x = sample(even, odd, mask & (2 * i + shift + k));
            h += w->h1[k] * x;
            g += w->g1[k] * x;
        }
        smooth[i] = 0.0 + h;
        detail[i] = 0.0 + g;
    }
}

// `count` values none of whose inputs wrap, the first reading input
// samples from `base` on: eight at a time, each sum over the taps in order.
NV_LOOP void inner(const double *h1, const double *g1, std::size_t nc, const double *even, const double *odd,
                            std::size_t base, std::size_t count, double *smooth, double *detail) NV_NONBLOCKING {
    std::size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        Four h0 = {0.0, 0.0, 0.0, 0.0}, h1v = h0, g0 = h0, g1v = h0;
        for (std::size_t k = 0; k < nc; ++k) {
            const std::size_t t = base + k;
            const double *p = ((t & 1) ? odd : even) + (t >> 1) + j;
            Four x0, x1;
            std::memcpy(&x0, p, sizeof x0);
            std::memcpy(&x1, p + 4, sizeof x1);
            h0 += h1[k] * x0;
            h1v += h1[k] * x1;
            g0 += g1[k] * x0;
            g1v += g1[k] * x1;
        }
        const Four zero = {0.0, 0.0, 0.0, 0.0};
        h0 = zero + h0;
        h1v = zero + h1v;
        g0 = zero + g0;
        g1v = zero + g1v;
        std::memcpy(smooth + j, &h0, sizeof h0);
        std::memcpy(smooth + j + 4, &h1v, sizeof h1v);
        std::memcpy(detail + j, &g0, sizeof g0);
        std::memcpy(detail + j + 4, &g1v, sizeof g1v);
    }
    for (; j < count; ++j) {
        double h = 0.0, g = 0.0;
        for (std::size_t k = 0; k < nc; ++k) {
            const double x = sample(even, odd, base + 2 * j + k);
            h += h1[k] * x;
            g += g1[k] * x;
        }
        smooth[j] = 0.0 + h;
        detail[j] = 0.0 + g;
    }
}

// One level: the n values of `a` into n/2 smooth values, then n/2 detail
// values, in place; the input is first moved to `scratch`.
NV_UNCHECKED void level(const gsl_wavelet *w, double *a, std::size_t n, double *scratch) NV_NONBLOCKING {
    const std::size_t half = n / 2, nc = w->nc, offset = w->offset;
    double *even = scratch, *odd = scratch + half;
    split(a, half, even, odd);
    double *smooth = a, *detail = a + half;
    // Value i reads samples 2i - offset .. 2i - offset + nc - 1: all
    // within the level for i in [first, last).
    std::size_t first = (offset + 1) / 2;
    if (first > half) first = half;
    std::size_t last = n + offset >= nc ? (n + offset - nc) / 2 + 1 : 0;
    if (last > half) last = half;
    if (last < first) last = first;
    wrapped(w, even, odd, n, 0, first, smooth, detail);
    inner(w->h1, w->g1, nc, even, odd, 2 * first - offset, last - first, smooth + first, detail + first);
    wrapped(w, even, odd, n, last, half, smooth, detail);
}

} // namespace

NV_UNCHECKED void forward_transform(const gsl_wavelet *w, double *data, std::size_t n, double *scratch) NV_NONBLOCKING {
    for (std::size_t m = n; m >= 2; m >>= 1) level(w, data, m, scratch);
}

} // namespace wavelet

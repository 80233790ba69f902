// The transforms for AVX-512 (the F subset): eight doubles a vector. Built
// with -mavx512f and without FMA; called only on a processor that has it.
#include "kernels.h"

#include <immintrin.h>

namespace wavelet::avx512 {

struct Vec {
    using V = __m512d;
    static constexpr int W = 8;
    static constexpr int U = 4; // 8 sums in flight cover the add latency
    static V load(const double *p) { return _mm512_loadu_pd(p); }
    static void store(double *p, V v) { _mm512_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm512_set1_pd(x); }
    static V zero() { return _mm512_setzero_pd(); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    // x times a tap read from memory (a tap is never NaN: the order of
    // the operands cannot matter)
    static V mul_tap(const V &tap, V x) {
        V r;
        __asm__("vmulpd %2, %1, %0" : "=v"(r) : "v"(x), "m"(tap));
        return r;
    }
    static V add(V a, V b) {
        V r;
        __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
        return r;
    }
    // e[0..8) = p[0], p[2], ..., p[14]; o likewise from p[1]
    static void load_deinterleaved(const double *p, double *e, double *o) {
        const V a = _mm512_loadu_pd(p), b = _mm512_loadu_pd(p + 8);
        const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
        _mm512_storeu_pd(e, _mm512_permutex2var_pd(a, even, b));
        _mm512_storeu_pd(o, _mm512_permutex2var_pd(a, odd, b));
    }
    // p[0..16) = e0 o0 e1 o1 ... e7 o7
    static void store_interleaved(double *p, V e, V o) {
        const __m512i lo = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
        const __m512i hi = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
        _mm512_storeu_pd(p, _mm512_permutex2var_pd(e, lo, o));
        _mm512_storeu_pd(p + 8, _mm512_permutex2var_pd(e, hi, o));
    }
    // Frames into the lanes one double at a time.
    static constexpr bool transposes = false;
    static void interleave(const double *const *, size_t, double *) {}
    // d[l][i] = lane l of v
    static void scatter(double *const *d, size_t i, V v) {
        alignas(64) double lane[8];
        _mm512_store_pd(lane, v);
        for (int l = 0; l < 8; ++l) d[l][i] = lane[l];
    }
};

inline double add1(double a, double b) {
    double r;
    __asm__("vaddsd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
}

#include "pyramid.h"
#include "lanes.h"

} // namespace wavelet::avx512

NV_DEFINE_KERNELS(avx512)

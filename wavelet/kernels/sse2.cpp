// The transforms for baseline x86-64: SSE2, two doubles a vector.
#include "kernels.h"

#include <emmintrin.h>

namespace wavelet::sse2 {

struct Vec {
    using V = __m128d;
    static constexpr int W = 2;
    static constexpr int U = 4; // 8 sums in flight cover the add latency
    static V load(const double *p) { return _mm_loadu_pd(p); }
    static void store(double *p, V v) { _mm_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm_set1_pd(x); }
    static V zero() { return _mm_setzero_pd(); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    // x times a tap read from memory (a tap is never NaN: the order of
    // the operands cannot matter)
    static V mul_tap(const V &tap, V x) {
        __asm__("mulpd %1, %0" : "+x"(x) : "m"(tap));
        return x;
    }
    static V add(V a, V b) {
        __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    // e[0..2) = p[0], p[2]; o[0..2) = p[1], p[3]
    static void load_deinterleaved(const double *p, double *e, double *o) {
        const V a = _mm_loadu_pd(p), b = _mm_loadu_pd(p + 2);
        _mm_storeu_pd(e, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(o, _mm_unpackhi_pd(a, b));
    }
    // p[0..4) = e0 o0 e1 o1
    static void store_interleaved(double *p, V e, V o) {
        _mm_storeu_pd(p, _mm_unpacklo_pd(e, o));
        _mm_storeu_pd(p + 2, _mm_unpackhi_pd(e, o));
    }
    // X[0..4) = s0[i] s1[i] s0[i+1] s1[i+1]: a 2 x 2 transpose (moves
    // only, which keep every bit).
    static constexpr bool transposes = true;
    static void interleave(const double *const *s, size_t i, double *X) {
        const V a = load(s[0] + i), b = load(s[1] + i);
        store(X, _mm_unpacklo_pd(a, b));
        store(X + 2, _mm_unpackhi_pd(a, b));
    }
    // d[l][i] = lane l of v (stores of doubles, so that the compiler
    // knows they leave the pointers alone)
    static void scatter(double *const *d, size_t i, V v) {
        d[0][i] = _mm_cvtsd_f64(v);
        d[1][i] = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
};

inline double add1(double a, double b) {
    __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

#include "pyramid.h"
#include "lanes.h"

} // namespace wavelet::sse2

NV_DEFINE_KERNELS(sse2)

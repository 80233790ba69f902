// The transforms for AVX2: four doubles a vector. Built with -mavx2 and
// without FMA; called only on a processor that has AVX2.
#include "kernels.h"

#include <immintrin.h>

namespace wavelet::avx2 {

struct Vec {
    using V = __m256d;
    static constexpr int W = 4;
    static constexpr int U = 4; // 8 sums in flight cover the add latency
    static V load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm256_set1_pd(x); }
    static V zero() { return _mm256_setzero_pd(); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    // x times a tap read from memory (a tap is never NaN: the order of
    // the operands cannot matter)
    static V mul_tap(const V &tap, V x) {
        V r;
        __asm__("vmulpd %2, %1, %0" : "=x"(r) : "x"(x), "m"(tap));
        return r;
    }
    static V add(V a, V b) {
        V r;
        __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
    // e[0..4) = p[0], p[2], p[4], p[6]; o likewise from p[1]
    static void load_deinterleaved(const double *p, double *e, double *o) {
        const V a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
        // p0 p4 p2 p6 and p1 p5 p3 p7, then the middle pair of each swapped
        _mm256_storeu_pd(e, _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8));
        _mm256_storeu_pd(o, _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8));
    }
    // p[0..8) = e0 o0 e1 o1 e2 o2 e3 o3
    static void store_interleaved(double *p, V e, V o) {
        const V lo = _mm256_unpacklo_pd(e, o), hi = _mm256_unpackhi_pd(e, o); // e0 o0 e2 o2, e1 o1 e3 o3
        _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    // Rows r[l] = 4 values from i of frame l in, columns out: a 4 x 4
    // transpose (moves only, which keep every bit). X[4j + l] = s[l][i + j].
    static constexpr bool transposes = true;
    static void transpose(const V r[4], V c[4]) {
        const V t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const V t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    static void interleave(const double *const *s, size_t i, double *X) {
        const V r[4] = {load(s[0] + i), load(s[1] + i), load(s[2] + i), load(s[3] + i)};
        V c[4];
        transpose(r, c);
        store(X, c[0]);
        store(X + 4, c[1]);
        store(X + 8, c[2]);
        store(X + 12, c[3]);
    }
    // d[l][i] = lane l of v (stores of doubles, so that the compiler
    // knows they leave the pointers alone)
    static void scatter(double *const *d, size_t i, V v) {
        const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
        d[0][i] = _mm_cvtsd_f64(lo);
        d[1][i] = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
        d[2][i] = _mm_cvtsd_f64(hi);
        d[3][i] = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
    }
};

inline double add1(double a, double b) {
    double r;
    __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

#include "pyramid.h"
#include "lanes.h"

} // namespace wavelet::avx2

NV_DEFINE_KERNELS(avx2)

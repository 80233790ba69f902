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
};

inline double add1(double a, double b) {
    double r;
    __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

#include "pyramid.h"

} // namespace wavelet::avx2

NV_DEFINE_KERNELS(avx2)

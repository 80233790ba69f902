// The transforms for baseline x86-64: SSE2, two doubles a vector.
#include "kernels.h"

#include <emmintrin.h>

namespace wavelet::sse2 {

struct Vec {
    using V = __m128d;
    static constexpr int W = 2;
    static V load(const double *p) { return _mm_loadu_pd(p); }
    static void store(double *p, V v) { _mm_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm_set1_pd(x); }
    static V zero() { return _mm_setzero_pd(); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V add(V a, V b) {
        __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    // p[0..4) = e0 o0 e1 o1
    static void store_interleaved(double *p, V e, V o) {
        _mm_storeu_pd(p, _mm_unpacklo_pd(e, o));
        _mm_storeu_pd(p + 2, _mm_unpackhi_pd(e, o));
    }
};

inline double add1(double a, double b) {
    __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

#include "pyramid.h"

} // namespace wavelet::sse2

NV_DEFINE_KERNELS(sse2)

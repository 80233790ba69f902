// GSL's periodic pyramid step, computed so that every coefficient is the
// same double GSL gives. Included by one file per instruction set, inside a
// namespace of its own, after it has defined:
//
//   Vec        the vector type's operations (W lanes: load, store,
//              broadcast, zero, mul, add, store_interleaved)
//   add1(a,b)  a + b in double precision, a the first operand
//
// Each file is compiled with -ffp-contract=off, and every add is written in
// assembly: the compiler may neither fuse a multiply into it nor swap its
// operands. The order matters beyond rounding: when both operands of an x86
// add are NaN, the first one's payload is the result.
//
// What GSL does at one level of n values (n a power of two, nh = n/2,
// c = (nc*n - offset) mod n, all indices mod n):
//
//   forward  h[ii] = ((0 + h1[0]*a[2ii+c]) + h1[1]*a[2ii+c+1]) + ...
//            a[ii] = h[ii], a[nh+ii] = g[ii] (g likewise with g1)
//   inverse  for ii = 0, 1, ..., nh-1, for k = 0 .. nc-1:
//              y[2ii+c+k] = (h2[k]*a[ii] + g2[k]*a[nh+ii]) + y[2ii+c+k]
//            with y zero at the start, then a = y
//
// GSL also adds each h and g to a zeroed scratch; h is never -0 (it starts
// at +0) so that add changes no bit and is left out. The first add of each
// sum, to +0, is kept: it turns -0 into +0.
//
// The kernels vectorise across output coefficients, never by regrouping a
// sum. Forward reads the level through its even and odd halves,
// rotated by c:
//
//   scratch  [ E[m] = a[2m+c] , m < nh ][ O[m] = a[2m+1+c] , m < nh ]
//
// so that input k of output ii is E[ii + k/2] (k even) or O[ii + k/2]
// (k odd), contiguous across ii. Inverse gathers instead of scattering:
// output t = 2m + s (before the rotation by c) receives, for r = nc/2-1
// down to 0 (ascending ii = m - r), the terms of k = s + 2r:
//
//   y[2m+s] = t(r=0) + (t(r=1) + ( ... + (t(r=nc/2-1) + 0)))
//
// which is GSL's order wherever m - r does not wrap, i.e. m >= nc/2 - 1.
// The first nc/2 - 1 values of m wrap around the level's end and are
// computed by GSL's own loop, restricted to the ii that reach them:
//
//   ii:  [0 .. nc/2-1) ............................ [nh-(nc/2-1) .. nh)
//        in ascending ii, as GSL adds them
//
// Levels too short for a vector run GSL's loop whole.

template <int NC> struct Pyramid {
    static constexpr int R = NC / 2;  // terms of one parity
    static constexpr int M0 = R - 1;  // first m whose terms do not wrap
    static constexpr int W = Vec::W;

    // Whether level n is long enough for the vector passes: every output is
    // reached at most once per ii (n >= NC), the wrapping ii ranges are
    // apart, and a vector fits after them.
    static bool vectorised(size_t n) { return n / 2 >= static_cast<size_t>(NC + W); }

    static void forward_level(const gsl_wavelet *w, double *a, size_t n, double *scratch) NV_NONBLOCKING {
        const size_t n1 = n - 1, nh = n >> 1, c = (w->nc * n - w->offset) & n1;
        double *E = scratch, *O = scratch + nh;
        for (size_t m = 0; m < nh; ++m) {
            E[m] = a[(2 * m + c) & n1];
            O[m] = a[(2 * m + 1 + c) & n1];
        }
        const double *h1 = w->h1, *g1 = w->g1;
        size_t ii = 0;
        constexpr int U = 2;
        for (; ii + U * W + R - 1 <= nh; ii += U * W) {
            typename Vec::V h[U], g[U];
            for (int u = 0; u < U; ++u) h[u] = g[u] = Vec::zero();
            for (int k = 0; k < NC; ++k) {
                const typename Vec::V hk = Vec::broadcast(h1[k]), gk = Vec::broadcast(g1[k]);
                const double *x = (k & 1 ? O : E) + ii + k / 2;
                for (int u = 0; u < U; ++u) {
                    const typename Vec::V v = Vec::load(x + u * W);
                    h[u] = Vec::add(h[u], Vec::mul(hk, v));
                    g[u] = Vec::add(g[u], Vec::mul(gk, v));
                }
            }
            for (int u = 0; u < U; ++u) {
                Vec::store(a + ii + u * W, h[u]);
                Vec::store(a + nh + ii + u * W, g[u]);
            }
        }
        const size_t mask = nh - 1;
        for (; ii < nh; ++ii) {
            double h = 0.0, g = 0.0;
            for (int k = 0; k < NC; ++k) {
                const double x = (k & 1 ? O : E)[(ii + static_cast<size_t>(k / 2)) & mask];
                h = add1(h, h1[k] * x);
                g = add1(g, g1[k] * x);
            }
            a[ii] = h;
            a[nh + ii] = g;
        }
    }

    // y[2m], y[2m+1] for the W values of m from m0, none of them wrapping.
    static void inverse_block(const gsl_wavelet *w, const double *A, const double *D, size_t m0,
                              double *y) NV_NONBLOCKING {
        typename Vec::V even = Vec::zero(), odd = Vec::zero();
        for (int r = R - 1; r >= 0; --r) {
            const typename Vec::V ai = Vec::load(A + m0 - r), di = Vec::load(D + m0 - r);
            const typename Vec::V te = Vec::add(Vec::mul(Vec::broadcast(w->h2[2 * r]), ai),
                                                Vec::mul(Vec::broadcast(w->g2[2 * r]), di));
            const typename Vec::V to = Vec::add(Vec::mul(Vec::broadcast(w->h2[2 * r + 1]), ai),
                                                Vec::mul(Vec::broadcast(w->g2[2 * r + 1]), di));
            even = Vec::add(te, even);
            odd = Vec::add(to, odd);
        }
        Vec::store_interleaved(y + 2 * m0, even, odd);
    }

    static void inverse_scalar(const gsl_wavelet *w, const double *A, const double *D, size_t m,
                               double *y) NV_NONBLOCKING {
        double even = 0.0, odd = 0.0;
        for (int r = R - 1; r >= 0; --r) {
            const double ai = A[m - static_cast<size_t>(r)], di = D[m - static_cast<size_t>(r)];
            even = add1(add1(w->h2[2 * r] * ai, w->g2[2 * r] * di), even);
            odd = add1(add1(w->h2[2 * r + 1] * ai, w->g2[2 * r + 1] * di), odd);
        }
        y[2 * m] = even;
        y[2 * m + 1] = odd;
    }

    // The outputs of m < M0, by GSL's loop over the ii that reach them.
    static void inverse_wrapped(const gsl_wavelet *w, const double *A, const double *D, size_t n,
                                double *y) NV_NONBLOCKING {
        const size_t n1 = n - 1, nh = n >> 1, edge = 2 * static_cast<size_t>(M0);
        for (size_t t = 0; t < edge; ++t) y[t] = 0.0;
        for (int part = 0; part < 2; ++part) {
            const size_t first = part == 0 ? 0 : nh - M0, last = part == 0 ? M0 : nh;
            for (size_t ii = first; ii < last; ++ii) {
                const double ai = A[ii], di = D[ii];
                for (int k = 0; k < NC; ++k) {
                    const size_t t = (2 * ii + static_cast<size_t>(k)) & n1;
                    if (t < edge) y[t] = add1(add1(w->h2[k] * ai, w->g2[k] * di), y[t]);
                }
            }
        }
    }

    static void inverse_level(const gsl_wavelet *w, double *a, size_t n, double *y) NV_NONBLOCKING {
        const size_t n1 = n - 1, nh = n >> 1, c = (w->nc * n - w->offset) & n1;
        const double *A = a, *D = a + nh;
        inverse_wrapped(w, A, D, n, y);
        size_t m = M0;
        for (; m + W <= nh; m += W) inverse_block(w, A, D, m, y);
        for (; m < nh; ++m) inverse_scalar(w, A, D, m, y);
        // y[t] belongs at a[t + c]: the rotation GSL's indexing applies.
        __builtin_memcpy(a + c, y, (n - c) * sizeof(double));
        __builtin_memcpy(a, y + (n - c), c * sizeof(double));
    }

    // GSL's own loop for one level, in its order of operations.
    static void gsl_level(const gsl_wavelet *w, double *a, size_t n, double *scratch, bool forward) NV_NONBLOCKING {
        const size_t nmod = w->nc * n - w->offset, n1 = n - 1, nh = n >> 1;
        for (size_t i = 0; i < n; ++i) scratch[i] = 0.0;
        for (size_t ii = 0, i = 0; i < n; i += 2, ++ii) {
            const size_t ni = i + nmod;
            if (forward) {
                double h = 0.0, g = 0.0;
                for (int k = 0; k < NC; ++k) {
                    const double x = a[n1 & (ni + static_cast<size_t>(k))];
                    h = add1(h, w->h1[k] * x);
                    g = add1(g, w->g1[k] * x);
                }
                scratch[ii] = add1(h, scratch[ii]);
                scratch[ii + nh] = add1(g, scratch[ii + nh]);
            } else {
                const double ai = a[ii], ai1 = a[ii + nh];
                for (int k = 0; k < NC; ++k) {
                    const size_t jf = n1 & (ni + static_cast<size_t>(k));
                    scratch[jf] = add1(add1(w->h2[k] * ai, w->g2[k] * ai1), scratch[jf]);
                }
            }
        }
        __builtin_memcpy(a, scratch, n * sizeof(double));
    }

    static void forward(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
        for (size_t i = n; i >= 2; i >>= 1) {
            if (vectorised(i))
                forward_level(w, data, i, work->scratch);
            else
                gsl_level(w, data, i, work->scratch, true);
        }
    }

    static void inverse(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
        for (size_t i = 2; i <= n; i <<= 1) {
            if (vectorised(i))
                inverse_level(w, data, i, work->scratch);
            else
                gsl_level(w, data, i, work->scratch, false);
        }
    }
};

// The filter length picks the instantiation; GSL's six types use the even
// lengths 2 to 20. Constant tables: a file built for a wider instruction set
// must run no code of its own before the processor has been asked.
#define NV_PYRAMID_TABLE(what)                                                                            \
    {nullptr,              &Pyramid<2>::what,  &Pyramid<4>::what,  &Pyramid<6>::what,  &Pyramid<8>::what, \
     &Pyramid<10>::what,   &Pyramid<12>::what, &Pyramid<14>::what, &Pyramid<16>::what, &Pyramid<18>::what, \
     &Pyramid<20>::what}
constexpr WaveletTransformFunc forward_by_length[11] = NV_PYRAMID_TABLE(forward);
constexpr WaveletTransformFunc inverse_by_length[11] = NV_PYRAMID_TABLE(inverse);
#undef NV_PYRAMID_TABLE

// Any other record (an odd or longer filter) goes to GSL.
inline bool has_kernel(const gsl_wavelet *w) { return w->nc >= 2 && w->nc <= 20 && w->nc % 2 == 0; }

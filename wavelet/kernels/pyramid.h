// GSL's periodic pyramid step, computed so that every coefficient is the
// same double GSL gives. Included by one file per instruction set, inside a
// namespace of its own, after it has defined:
//
//   Vec        the vector type's operations (W lanes, U vectors in flight:
//              load, store, broadcast, zero, mul, add, load_deinterleaved,
//              store_interleaved)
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
// The first nc/2 - 1 values of m wrap around the level's end: their terms
// from the last ii come after those from the first, one output at a time:
//
//   ii:  [0 .. m] ...................................... [nh-(nc/2-1-m) .. nh)
//        r = m down to 0, then r = nc/2-1 down to m+1
//
// Levels too short for a vector run GSL's loop whole.

// The loops over a filter's taps and over the vectors in flight have
// lengths known at compile time; unrolled, the sums stay in registers.
#define NV_UNROLL _Pragma("GCC unroll 32")

template <int NC> struct Pyramid {
    static constexpr int R = NC / 2;  // terms of one parity
    static constexpr int M0 = R - 1;  // first m whose terms do not wrap
    static constexpr int W = Vec::W;

    // Whether level n is long enough for the vector passes. Forward: a
    // whole vector of outputs (nh is then a multiple of W). Inverse: every
    // output reached at most once per ii (n >= NC), and a vector after the
    // wrapping outputs.
    static bool forward_vectorised(size_t n) { return n / 2 >= static_cast<size_t>(W); }
    static bool inverse_vectorised(size_t n) { return n / 2 >= static_cast<size_t>(NC + W); }

    // E[m] = x[2m], O[m] = x[2m+1] for t = 2m (+1) from `t` to n, where x_t
    // is src[t - t0]; t and n even.
    static void split_halves(const double *src, size_t t0, size_t t, size_t n, double *E, double *O) NV_NONBLOCKING {
        for (; t + 2 * W <= n; t += 2 * W) Vec::load_deinterleaved(src + (t - t0), E + t / 2, O + t / 2);
        for (; t < n; t += 2) {
            E[t / 2] = src[t - t0];
            O[t / 2] = src[t - t0 + 1];
        }
    }

    // x_t = a[(t + c) mod n] into its even and odd halves. With c > 0 (a
    // centred wavelet) c is n - offset: the first offset values come from
    // the level's end, the rest from its start.
    static void split_rotated(const double *a, size_t n, size_t c, double *E, double *O) NV_NONBLOCKING {
        if (c == 0) {
            split_halves(a, 0, 0, n, E, O);
            return;
        }
        const size_t wrap = n - c;
        size_t t = 0;
        // (An if, not a choice of pointer: GCC 12's signed-overflow
        // sanitizer miscompiles the store through the chosen pointer.)
        for (; t < wrap; ++t) {
            if (t & 1)
                O[t / 2] = a[t + c];
            else
                E[t / 2] = a[t + c];
        }
        if (t & 1) {
            O[t / 2] = a[t - wrap];
            ++t;
        }
        split_halves(a, wrap, t, n, E, O);
    }

    static void forward_level(const gsl_wavelet *w, double *a, size_t n, double *scratch) NV_NONBLOCKING {
        const size_t n1 = n - 1, nh = n >> 1, c = (w->nc * n - w->offset) & n1;
        double *E = scratch, *O = scratch + nh;
        split_rotated(a, n, c, E, O);
        size_t ii = 0;
        for (; ii + Vec::U * W + R - 1 <= nh; ii += Vec::U * W) forward_block<Vec::U>(w, E, O, ii, a, nh);
        for (; ii + W + R - 1 <= nh; ii += W) forward_block<1>(w, E, O, ii, a, nh);
        // The last vectors read past the level's end, around to its start:
        // through a copy of what they read, in the same order.
        const size_t mask = nh - 1;
        for (; ii < nh; ii += W) {
            double e[W + R], o[W + R];
            for (size_t j = 0; j < W + R - 1; ++j) {
                e[j] = E[(ii + j) & mask];
                o[j] = O[(ii + j) & mask];
            }
            forward_block<1>(w, e, o, 0, a + ii, nh);
        }
    }

    // h and g of the U*W outputs from ii, none of whose inputs wrap.
    template <int U>
    static void forward_block(const gsl_wavelet *w, const double *E, const double *O, size_t ii, double *a,
                              size_t nh) NV_NONBLOCKING {
        const double *h1 = w->h1, *g1 = w->g1;
        {
            typename Vec::V h[U], g[U];
            NV_UNROLL
            for (int u = 0; u < U; ++u) h[u] = g[u] = Vec::zero();
            NV_UNROLL
            for (int k = 0; k < NC; ++k) {
                const typename Vec::V hk = Vec::broadcast(h1[k]), gk = Vec::broadcast(g1[k]);
                const double *x = (k & 1 ? O : E) + ii + k / 2;
                NV_UNROLL
                for (int u = 0; u < U; ++u) {
                    const typename Vec::V v = Vec::load(x + u * W);
                    h[u] = Vec::add(h[u], Vec::mul(hk, v));
                    g[u] = Vec::add(g[u], Vec::mul(gk, v));
                }
            }
            NV_UNROLL
            for (int u = 0; u < U; ++u) {
                Vec::store(a + ii + u * W, h[u]);
                Vec::store(a + nh + ii + u * W, g[u]);
            }
        }
    }

    // y[2m], y[2m+1] for the U*W values of m from m0, none of them wrapping.
    template <int U>
    static void inverse_block(const gsl_wavelet *w, const double *A, const double *D, size_t m0,
                              double *y) NV_NONBLOCKING {
        typename Vec::V even[U], odd[U];
        NV_UNROLL
        for (int u = 0; u < U; ++u) even[u] = odd[u] = Vec::zero();
        NV_UNROLL
        for (int r = R - 1; r >= 0; --r) {
            const typename Vec::V he = Vec::broadcast(w->h2[2 * r]), ge = Vec::broadcast(w->g2[2 * r]);
            const typename Vec::V ho = Vec::broadcast(w->h2[2 * r + 1]), go = Vec::broadcast(w->g2[2 * r + 1]);
            NV_UNROLL
            for (int u = 0; u < U; ++u) {
                const size_t at = m0 + static_cast<size_t>(u * W) - static_cast<size_t>(r);
                const typename Vec::V ai = Vec::load(A + at), di = Vec::load(D + at);
                even[u] = Vec::add(Vec::add(Vec::mul(he, ai), Vec::mul(ge, di)), even[u]);
                odd[u] = Vec::add(Vec::add(Vec::mul(ho, ai), Vec::mul(go, di)), odd[u]);
            }
        }
        NV_UNROLL
        for (int u = 0; u < U; ++u) Vec::store_interleaved(y + 2 * (m0 + static_cast<size_t>(u * W)), even[u], odd[u]);
    }

    // One output of m < M0, whose terms wrap: GSL adds those of the first
    // ii (r = m down to 0) before those of the last (r = R-1 down to m+1).
    static double inverse_wrapped(const gsl_wavelet *w, const double *A, const double *D, size_t m, int s,
                                  size_t nh) NV_NONBLOCKING {
        double sum = 0.0;
        for (int r = static_cast<int>(m); r >= 0; --r) {
            const size_t ii = m - static_cast<size_t>(r);
            sum = add1(add1(w->h2[s + 2 * r] * A[ii], w->g2[s + 2 * r] * D[ii]), sum);
        }
        for (int r = R - 1; r > static_cast<int>(m); --r) {
            const size_t ii = m + nh - static_cast<size_t>(r);
            sum = add1(add1(w->h2[s + 2 * r] * A[ii], w->g2[s + 2 * r] * D[ii]), sum);
        }
        return sum;
    }

    static void inverse_level(const gsl_wavelet *w, double *a, size_t n, double *y) NV_NONBLOCKING {
        const size_t n1 = n - 1, nh = n >> 1, c = (w->nc * n - w->offset) & n1;
        const double *A = a, *D = a + nh;
        for (size_t m = 0; m < M0; ++m) {
            y[2 * m] = inverse_wrapped(w, A, D, m, 0, nh);
            y[2 * m + 1] = inverse_wrapped(w, A, D, m, 1, nh);
        }
        size_t m = M0;
        for (; m + Vec::U * W <= nh; m += Vec::U * W) inverse_block<Vec::U>(w, A, D, m, y);
        for (; m + W <= nh; m += W) inverse_block<1>(w, A, D, m, y);
        // The last few again as one vector ending at nh: a value computed
        // twice is the same value.
        if (m < nh) inverse_block<1>(w, A, D, nh - W, y);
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
                NV_UNROLL
                for (int k = 0; k < NC; ++k) {
                    const double x = a[n1 & (ni + static_cast<size_t>(k))];
                    h = add1(h, w->h1[k] * x);
                    g = add1(g, w->g1[k] * x);
                }
                scratch[ii] = add1(h, scratch[ii]);
                scratch[ii + nh] = add1(g, scratch[ii + nh]);
            } else {
                const double ai = a[ii], ai1 = a[ii + nh];
                int k = 0;
                // W taps at a time where their W outputs are distinct and
                // contiguous: each output still takes its terms in GSL's
                // order, as the taps of one ii reach it at most once per W.
                if (n >= static_cast<size_t>(W)) {
                    const typename Vec::V va = Vec::broadcast(ai), vd = Vec::broadcast(ai1);
                    for (; k + W <= NC; k += W) {
                        const size_t j0 = n1 & (ni + static_cast<size_t>(k));
                        if (j0 + W > n) break;
                        const typename Vec::V t = Vec::add(Vec::mul(Vec::load(w->h2 + k), va),
                                                           Vec::mul(Vec::load(w->g2 + k), vd));
                        Vec::store(scratch + j0, Vec::add(t, Vec::load(scratch + j0)));
                    }
                }
                for (; k < NC; ++k) {
                    const size_t jf = n1 & (ni + static_cast<size_t>(k));
                    scratch[jf] = add1(add1(w->h2[k] * ai, w->g2[k] * ai1), scratch[jf]);
                }
            }
        }
        __builtin_memcpy(a, scratch, n * sizeof(double));
    }

    static void forward(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
        for (size_t i = n; i >= 2; i >>= 1) {
            if (forward_vectorised(i))
                forward_level(w, data, i, work->scratch);
            else
                gsl_level(w, data, i, work->scratch, true);
        }
    }

    static void inverse(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
        for (size_t i = 2; i <= n; i <<= 1) {
            if (inverse_vectorised(i))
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

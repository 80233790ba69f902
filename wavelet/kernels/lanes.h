// GSL's periodic pyramid step for several frames at once: each lane of a
// vector is one frame, so every lane performs GSL's own operations on its
// frame, in GSL's order, with GSL's first operands (see pyramid.h, which
// this file follows and which its includer has included first). There is
// no regrouping to prove and no wrapped edge to special-case: a lane's
// index arithmetic is GSL's.
//
// The frames are interleaved into the caller's scratch, W lanes a group:
//
//   X[i*W + l] = value i of frame l
//
// Forward: level j (of m = n >> j values) reads one buffer and writes h to
// the other's [0, m/2) and g to its [m/2, m); the next level reads that h.
// The details therefore alternate between the two buffers and are copied
// out of each at the end:
//
//   buffer 1  [h2 g2 | . . | g8 ... | g(n/2) ... ]  levels n, n/4, ...
//   buffer 0  [ . g4 | g16 .. | ...             ]   levels n/2, n/8, ...
//
// Inverse: level m reads the approximations the level below left (m/2 of
// them) and the frames' own details [m/2, m), interleaved just before, and
// writes m values to the buffer the level below did not use; the last
// level's are copied out.
//
// Scratch: 2·n·W doubles (frames_scratch).

template <int NC> struct Lanes {
    static constexpr int R = NC / 2; // terms of one parity
    static constexpr int W = Vec::W;
    static constexpr int U = Vec::U; // outputs in flight, two sums each
    using V = typename Vec::V;

    static V at(const double *X, size_t i) { return Vec::load(X + i * W); }
    static void put(double *X, size_t i, V v) { Vec::store(X + i * W, v); }

    // X[(i - from)*W + l] = frames[l][i] for i in [from, to); lanes beyond
    // `count` repeat the first frame, so that they compute without faults
    // and are dropped.
    static void interleave(double *const *frames, size_t count, size_t from, size_t to, double *X) NV_NONBLOCKING {
        const double *src[W];
        for (int l = 0; l < W; ++l) src[l] = frames[static_cast<size_t>(l) < count ? l : 0];
        size_t i = from;
        if constexpr (Vec::transposes)
            for (; i + W <= to; i += W) Vec::interleave(src, i, X + (i - from) * W);
        for (; i < to; ++i)
            for (int l = 0; l < W; ++l) X[(i - from) * W + static_cast<size_t>(l)] = src[l][i];
    }

    // frames[l][i] = X[(i - from)*W + l] for the `count` real lanes.
    static void deinterleave(const double *X, size_t from, size_t to, double *const *frames,
                             size_t count) NV_NONBLOCKING {
        size_t i = from;
        if constexpr (Vec::transposes)
            if (count == static_cast<size_t>(W))
                for (; i + W <= to; i += W) Vec::deinterleave(X + (i - from) * W, i, frames);
        for (; i < to; ++i)
            for (size_t l = 0; l < count; ++l) frames[l][i] = X[(i - from) * W + l];
    }

    // h and g of outputs ii .. ii+u_count of level m; b is where output
    // ii's inputs start, (2ii + c) mod m. Contiguous when no input wraps.
    template <int UC>
    static void forward_outputs(const gsl_wavelet *w, const double *P, size_t m, size_t b, size_t ii,
                                double *Q) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1;
        V h[UC], g[UC];
        NV_UNROLL
        for (int u = 0; u < UC; ++u) h[u] = g[u] = Vec::zero();
        if (b + 2 * (UC - 1) + NC <= m) {
            NV_UNROLL
            for (int k = 0; k < NC; ++k) {
                const V hk = Vec::broadcast(w->h1[k]), gk = Vec::broadcast(w->g1[k]);
                NV_UNROLL
                for (int u = 0; u < UC; ++u) {
                    const V x = at(P, b + static_cast<size_t>(2 * u + k));
                    h[u] = Vec::add(h[u], Vec::mul(hk, x));
                    g[u] = Vec::add(g[u], Vec::mul(gk, x));
                }
            }
        } else {
            NV_UNROLL
            for (int k = 0; k < NC; ++k) {
                const V hk = Vec::broadcast(w->h1[k]), gk = Vec::broadcast(w->g1[k]);
                NV_UNROLL
                for (int u = 0; u < UC; ++u) {
                    const V x = at(P, (b + static_cast<size_t>(2 * u + k)) & m1);
                    h[u] = Vec::add(h[u], Vec::mul(hk, x));
                    g[u] = Vec::add(g[u], Vec::mul(gk, x));
                }
            }
        }
        NV_UNROLL
        for (int u = 0; u < UC; ++u) {
            put(Q, ii + static_cast<size_t>(u), h[u]);
            put(Q, mh + ii + static_cast<size_t>(u), g[u]);
        }
    }

    static void forward_level(const gsl_wavelet *w, const double *P, size_t m, double *Q) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, c = (w->nc * m - w->offset) & m1;
        size_t ii = 0;
        for (; ii + U <= mh; ii += U) forward_outputs<U>(w, P, m, (2 * ii + c) & m1, ii, Q);
        for (; ii < mh; ++ii) forward_outputs<1>(w, P, m, (2 * ii + c) & m1, ii, Q);
    }

    // GSL's term of tap k from ii, added to the sum so far as its second
    // operand.
    static V term(const gsl_wavelet *w, int k, const double *A, const double *D, size_t ii, V sum) {
        return Vec::add(Vec::add(Vec::mul(Vec::broadcast(w->h2[k]), at(A, ii)),
                                 Vec::mul(Vec::broadcast(w->g2[k]), at(D, ii))),
                        sum);
    }

    // Outputs 2mm+s (before the rotation by c) for U values of mm from mm0,
    // none of whose terms wrap: taps s+2r for r = R-1 down to 0, that is
    // ascending ii = mm - r, GSL's order.
    template <int UC>
    static void inverse_outputs(const gsl_wavelet *w, const double *A, const double *D, size_t m, size_t mm0,
                                double *Y) NV_NONBLOCKING {
        const size_t m1 = m - 1, c = (w->nc * m - w->offset) & m1;
        V even[UC], odd[UC];
        NV_UNROLL
        for (int u = 0; u < UC; ++u) even[u] = odd[u] = Vec::zero();
        NV_UNROLL
        for (int r = R - 1; r >= 0; --r) {
            const V he = Vec::broadcast(w->h2[2 * r]), ge = Vec::broadcast(w->g2[2 * r]);
            const V ho = Vec::broadcast(w->h2[2 * r + 1]), go = Vec::broadcast(w->g2[2 * r + 1]);
            NV_UNROLL
            for (int u = 0; u < UC; ++u) {
                const size_t ii = mm0 + static_cast<size_t>(u) - static_cast<size_t>(r);
                const V a = at(A, ii), d = at(D, ii);
                even[u] = Vec::add(Vec::add(Vec::mul(he, a), Vec::mul(ge, d)), even[u]);
                odd[u] = Vec::add(Vec::add(Vec::mul(ho, a), Vec::mul(go, d)), odd[u]);
            }
        }
        NV_UNROLL
        for (int u = 0; u < UC; ++u) {
            const size_t t = 2 * (mm0 + static_cast<size_t>(u)) + c;
            put(Y, t & m1, even[u]);
            put(Y, (t + 1) & m1, odd[u]);
        }
    }

    // Output 2mm+s for mm < R-1, whose terms wrap: those of the first ii
    // (r = mm down to 0) come before those of the last (r = R-1 down to
    // mm+1). Needs mh >= R, so that every ii is distinct.
    static V inverse_wrapped(const gsl_wavelet *w, const double *A, const double *D, size_t mm, int s,
                             size_t mh) NV_NONBLOCKING {
        V sum = Vec::zero();
        for (int r = static_cast<int>(mm); r >= 0; --r)
            sum = term(w, s + 2 * r, A, D, mm - static_cast<size_t>(r), sum);
        for (int r = R - 1; r > static_cast<int>(mm); --r)
            sum = term(w, s + 2 * r, A, D, mm + mh - static_cast<size_t>(r), sum);
        return sum;
    }

    // GSL's loop itself, scattering into zeroed values: for the levels so
    // short that one ii reaches an output through more than one tap.
    static void inverse_scattered(const gsl_wavelet *w, const double *A, const double *D, size_t m,
                                  double *Y) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, nmod = w->nc * m - w->offset;
        for (size_t i = 0; i < m; ++i) put(Y, i, Vec::zero());
        for (size_t ii = 0; ii < mh; ++ii)
            for (int k = 0; k < NC; ++k) {
                const size_t j = (2 * ii + nmod + static_cast<size_t>(k)) & m1;
                put(Y, j, term(w, k, A, D, ii, at(Y, j)));
            }
    }

    static void inverse_level(const gsl_wavelet *w, const double *A, const double *D, size_t m,
                              double *Y) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, c = (w->nc * m - w->offset) & m1;
        if (mh < static_cast<size_t>(R)) {
            inverse_scattered(w, A, D, m, Y);
            return;
        }
        size_t mm = 0;
        for (; mm + 1 < static_cast<size_t>(R); ++mm) {
            put(Y, (2 * mm + c) & m1, inverse_wrapped(w, A, D, mm, 0, mh));
            put(Y, (2 * mm + 1 + c) & m1, inverse_wrapped(w, A, D, mm, 1, mh));
        }
        for (; mm + U <= mh; mm += U) inverse_outputs<U>(w, A, D, m, mm, Y);
        for (; mm < mh; ++mm) inverse_outputs<1>(w, A, D, m, mm, Y);
    }

    // One group of at most W frames (count >= 1).
    static void forward_group(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                              double *scratch) NV_NONBLOCKING {
        double *buffer[2] = {scratch, scratch + n * W};
        interleave(frames, count, 0, n, buffer[0]);
        int j = 0;
        for (size_t m = n; m >= 2; m >>= 1, ++j) forward_level(w, buffer[j & 1], m, buffer[(j + 1) & 1]);
        // Level j's details are in buffer (j+1)&1; the last h beside the
        // last level's.
        j = 0;
        for (size_t m = n; m >= 2; m >>= 1, ++j)
            deinterleave(buffer[(j + 1) & 1] + (m >> 1) * W, m >> 1, m, frames, count);
        deinterleave(buffer[j & 1], 0, 1, frames, count);
    }

    static void inverse_group(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                              double *scratch) NV_NONBLOCKING {
        // The last level writes the whole buffer; the one before it the
        // half, and so on down.
        double *whole = scratch, *half = scratch + n * W, *details = scratch + n * W + (n / 2) * W;
        int levels = 0;
        for (size_t m = n; m >= 2; m >>= 1) ++levels;
        double *out[2] = {whole, half};
        double *approximations = out[levels & 1];
        interleave(frames, count, 0, 1, approximations);
        int j = levels - 1;
        for (size_t m = 2; m <= n; m <<= 1, --j) {
            interleave(frames, count, m >> 1, m, details);
            inverse_level(w, approximations, details, m, out[j & 1]);
            approximations = out[j & 1];
        }
        deinterleave(whole, 0, n, frames, count);
    }
};

// Any number of frames: groups of W, the last group's missing lanes
// repeating its first frame. A lone frame left over goes through the
// one-frame kernel instead, which is faster than a group of one.
template <int NC> struct Frames {
    static void run(const gsl_wavelet *w, double *const *frames, size_t n, size_t count, double *scratch,
                    bool forward) NV_NONBLOCKING {
        if (n < 2) return;
        constexpr size_t W = static_cast<size_t>(Vec::W);
        for (size_t first = 0; first < count; first += W) {
            const size_t group = count - first < W ? count - first : W;
            if (group == 1) {
                gsl_wavelet_workspace work = {scratch, n};
                if (forward)
                    Pyramid<NC>::forward(w, frames[first], n, &work);
                else
                    Pyramid<NC>::inverse(w, frames[first], n, &work);
            } else if (forward) {
                Lanes<NC>::forward_group(w, frames + first, n, group, scratch);
            } else {
                Lanes<NC>::inverse_group(w, frames + first, n, group, scratch);
            }
        }
    }
    static void forward(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                        double *scratch) NV_NONBLOCKING {
        run(w, frames, n, count, scratch, true);
    }
    static void inverse(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                        double *scratch) NV_NONBLOCKING {
        run(w, frames, n, count, scratch, false);
    }
};

#define NV_FRAMES_TABLE(what)                                                                            \
    {nullptr,            &Frames<2>::what,  &Frames<4>::what,  &Frames<6>::what,  &Frames<8>::what,      \
     &Frames<10>::what,  &Frames<12>::what, &Frames<14>::what, &Frames<16>::what, &Frames<18>::what,     \
     &Frames<20>::what}
constexpr WaveletFramesFunc frames_forward_by_length[11] = NV_FRAMES_TABLE(forward);
constexpr WaveletFramesFunc frames_inverse_by_length[11] = NV_FRAMES_TABLE(inverse);
#undef NV_FRAMES_TABLE

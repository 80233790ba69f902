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
// Forward: the frames are interleaved once; level m reads m values from
// one buffer, writes its h to the other buffer's [0, m/2), which the next
// level reads, and its g straight into the frames' [m/2, m), a lane to each
// frame:
//
//   frames  [ h | g(2) | g(4) .. | g(8) ...... | ... | g(n) ............ ]
//   scratch [ level n's input, n·W ][ its h, n/2·W ]   (then back and forth)
//
// Inverse: level m reads the m/2 approximations the level below left and
// the frames' details [m/2, m), interleaved just before, and writes m values
// to the buffer the level below did not use; the last level writes into
// the frames. Lanes beyond the frames given repeat the first frame: they
// compute its values again and store the same bits over them.
//
// Scratch: (1.5·n + 16)·W doubles from the first 64-byte boundary
// (wavelets_frames_scratch adds the 8 doubles to reach it): the last 16·W
// are the last level's own when it is so short (16 values or fewer) that
// it runs GSL's loop, which accumulates in place.

template <int NC> struct Lanes {
    static constexpr int R = NC / 2; // terms of one parity
    static constexpr int W = Vec::W;
    static constexpr int U = Vec::U; // outputs side by side, two sums each
    using V = typename Vec::V;

    static V at(const double *X, size_t i) { return Vec::load(X + i * W); }
    static void put(double *X, size_t i, V v) { Vec::store(X + i * W, v); }

    // X[(i - from)*W + l] = src[l][i] for i in [from, to).
    static void interleave(double *const *src, size_t from, size_t to, double *X) NV_NONBLOCKING {
        size_t i = from;
        if constexpr (Vec::transposes)
            for (; i + W <= to; i += W) Vec::interleave(src, i, X + (i - from) * W);
        for (; i < to; ++i)
            for (int l = 0; l < W; ++l) X[(i - from) * W + static_cast<size_t>(l)] = src[l][i];
    }

    // One vector into the frames at i, lane l into frame l.
    static void scatter(double *const *frames, size_t i, V v) NV_NONBLOCKING { Vec::scatter(frames, i, v); }

    // The lanes' frames: the first `count`, then the first again.
    static void lanes(double *const *frames, size_t count, double **to) {
        for (int l = 0; l < W; ++l) to[l] = frames[static_cast<size_t>(l) < count ? l : 0];
    }

    // The filters, each tap in every lane, made once a call.
    struct Taps {
        V h1[NC], g1[NC], h2[NC], g2[NC];
        explicit Taps(const gsl_wavelet *w) {
            for (int k = 0; k < NC; ++k) {
                h1[k] = Vec::broadcast(w->h1[k]);
                g1[k] = Vec::broadcast(w->g1[k]);
                h2[k] = Vec::broadcast(w->h2[k]);
                g2[k] = Vec::broadcast(w->g2[k]);
            }
        }
    };

    // h and g of output ii, whose inputs are P[b + k], or P[(b + k) mod m]
    // when they wrap.
    template <bool Wraps>
    static void forward_output(const Taps &f, const double *P, size_t b, size_t m, size_t ii, double *Q,
                               double *const *frames) NV_NONBLOCKING {
        V h = Vec::zero(), g = Vec::zero();
        NV_UNROLL
        for (int k = 0; k < NC; ++k) {
            const V x = at(P, Wraps ? (b + static_cast<size_t>(k)) & (m - 1) : b + static_cast<size_t>(k));
            h = Vec::add(h, Vec::mul(f.h1[k], x));
            g = Vec::add(g, Vec::mul(f.g1[k], x));
        }
        put(Q, ii, h);
        scatter(frames, (m >> 1) + ii, g);
    }

    // Outputs ii .. ii+U, whose inputs do not wrap, side by side: a sum
    // of NC terms is a chain of NC dependent adds, and the processor
    // overlaps only as many chains as it sees at once, which for the long
    // filters is fewer than it could run (the short ones gain nothing).
    // The taps come from memory, so that the sums keep the registers.
    static void forward_block(const Taps &f, const double *P, size_t b, size_t m, size_t ii, double *Q,
                              double *const *frames) NV_NONBLOCKING {
        V h[U], g[U];
        NV_UNROLL
        for (int u = 0; u < U; ++u) h[u] = g[u] = Vec::zero();
        NV_UNROLL
        for (int k = 0; k < NC; ++k) {
            NV_UNROLL
            for (int u = 0; u < U; ++u) {
                const V x = at(P, b + static_cast<size_t>(2 * u + k));
                h[u] = Vec::add(h[u], Vec::mul_tap(f.h1[k], x));
                g[u] = Vec::add(g[u], Vec::mul_tap(f.g1[k], x));
            }
        }
        NV_UNROLL
        for (int u = 0; u < U; ++u) {
            put(Q, ii + static_cast<size_t>(u), h[u]);
            scatter(frames, (m >> 1) + ii + static_cast<size_t>(u), g[u]);
        }
    }

    // Level m: the outputs in runs whose inputs do not wrap.
    static void forward_level(const Taps &f, const gsl_wavelet *w, const double *P, size_t m, double *Q,
                              double *const *frames) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, c = (w->nc * m - w->offset) & m1;
        for (size_t ii = 0; ii < mh;) {
            const size_t b = (2 * ii + c) & m1;
            if (b + NC > m) {
                forward_output<true>(f, P, b, m, ii, Q, frames);
                ++ii;
                continue;
            }
            size_t end = ii + (m - NC - b) / 2 + 1;
            if (end > mh) end = mh;
            size_t at_b = b;
            if constexpr (NC >= 8)
                for (; ii + U <= end; ii += U, at_b += 2 * U) forward_block(f, P, at_b, m, ii, Q, frames);
            for (; ii < end; ++ii, at_b += 2) forward_output<false>(f, P, at_b, m, ii, Q, frames);
        }
    }

    // GSL's term of tap k from ii, added to the sum so far as its second
    // operand.
    static V term(const Taps &f, int k, const double *A, const double *D, size_t ii, V sum) {
        return Vec::add(Vec::add(Vec::mul(f.h2[k], at(A, ii)), Vec::mul(f.g2[k], at(D, ii))), sum);
    }

    // Outputs 2mm and 2mm+1 (before the rotation by c) at t and t+1,
    // none of whose terms wrap: taps s+2r for r = R-1 down to 0, that is
    // ascending ii = mm - r, GSL's order.
    template <typename Out>
    static void inverse_output(const Taps &f, const double *A, const double *D, size_t mm, size_t t,
                               Out out) NV_NONBLOCKING {
        V even = Vec::zero(), odd = Vec::zero();
        NV_UNROLL
        for (int r = R - 1; r >= 0; --r) {
            const size_t ii = mm - static_cast<size_t>(r);
            const V a = at(A, ii), d = at(D, ii);
            even = Vec::add(Vec::add(Vec::mul(f.h2[2 * r], a), Vec::mul(f.g2[2 * r], d)), even);
            odd = Vec::add(Vec::add(Vec::mul(f.h2[2 * r + 1], a), Vec::mul(f.g2[2 * r + 1], d)), odd);
        }
        out(t, even);
        out(t + 1, odd);
    }

    // Outputs of mm .. mm+U side by side (t advancing by 2), for the long
    // filters, as forward_block.
    template <typename Out>
    static void inverse_block(const Taps &f, const double *A, const double *D, size_t mm, size_t t,
                              Out out) NV_NONBLOCKING {
        V even[U], odd[U];
        NV_UNROLL
        for (int u = 0; u < U; ++u) even[u] = odd[u] = Vec::zero();
        NV_UNROLL
        for (int r = R - 1; r >= 0; --r) {
            NV_UNROLL
            for (int u = 0; u < U; ++u) {
                const size_t ii = mm + static_cast<size_t>(u) - static_cast<size_t>(r);
                const V a = at(A, ii), d = at(D, ii);
                even[u] = Vec::add(Vec::add(Vec::mul_tap(f.h2[2 * r], a), Vec::mul_tap(f.g2[2 * r], d)), even[u]);
                odd[u] = Vec::add(Vec::add(Vec::mul_tap(f.h2[2 * r + 1], a), Vec::mul_tap(f.g2[2 * r + 1], d)),
                                  odd[u]);
            }
        }
        NV_UNROLL
        for (int u = 0; u < U; ++u) {
            out(t + 2 * static_cast<size_t>(u), even[u]);
            out(t + 2 * static_cast<size_t>(u) + 1, odd[u]);
        }
    }

    // Output 2mm+s alone, of an mm whose terms do not wrap.
    template <int S>
    static V inverse_single(const Taps &f, const double *A, const double *D, size_t mm) NV_NONBLOCKING {
        V sum = Vec::zero();
        NV_UNROLL
        for (int r = R - 1; r >= 0; --r) sum = term(f, S + 2 * r, A, D, mm - static_cast<size_t>(r), sum);
        return sum;
    }

    // Output 2mm+s for mm < R-1, whose terms wrap: those of the first ii
    // (r = mm down to 0) come before those of the last (r = R-1 down to
    // mm+1). Needs mh >= R, so that every ii is distinct.
    static V inverse_wrapped(const Taps &f, const double *A, const double *D, size_t mm, int s,
                             size_t mh) NV_NONBLOCKING {
        V sum = Vec::zero();
        for (int r = static_cast<int>(mm); r >= 0; --r)
            sum = term(f, s + 2 * r, A, D, mm - static_cast<size_t>(r), sum);
        for (int r = R - 1; r > static_cast<int>(mm); --r)
            sum = term(f, s + 2 * r, A, D, mm + mh - static_cast<size_t>(r), sum);
        return sum;
    }

    // GSL's loop itself, scattering into zeroed values: for the levels so
    // short that one ii reaches an output through more than one tap.
    template <typename Out>
    static void inverse_scattered(const Taps &f, const gsl_wavelet *w, const double *A, const double *D, size_t m,
                                  double *Y, Out out) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, nmod = w->nc * m - w->offset;
        for (size_t i = 0; i < m; ++i) put(Y, i, Vec::zero());
        for (size_t ii = 0; ii < mh; ++ii)
            for (int k = 0; k < NC; ++k) {
                const size_t j = (2 * ii + nmod + static_cast<size_t>(k)) & m1;
                put(Y, j, term(f, k, A, D, ii, at(Y, j)));
            }
        for (size_t i = 0; i < m; ++i) out(i, at(Y, i));
    }

    // Level m's outputs, each handed to `out(i, value)` once. `Y` (m·W
    // doubles) serves the shortest levels as GSL's own scratch.
    template <typename Out>
    static void inverse_level(const Taps &f, const gsl_wavelet *w, const double *A, const double *D, size_t m,
                              double *Y, Out out) NV_NONBLOCKING {
        const size_t m1 = m - 1, mh = m >> 1, c = (w->nc * m - w->offset) & m1;
        if (mh < static_cast<size_t>(R)) {
            inverse_scattered(f, w, A, D, m, Y, out);
            return;
        }
        size_t mm = 0;
        for (; mm + 1 < static_cast<size_t>(R); ++mm) {
            out((2 * mm + c) & m1, inverse_wrapped(f, A, D, mm, 0, mh));
            out((2 * mm + 1 + c) & m1, inverse_wrapped(f, A, D, mm, 1, mh));
        }
        // Output pairs at t = 2mm + c, in a run up to the level's end and
        // then from its start; with c odd one pair straddles the end.
        for (size_t t = (2 * mm + c) & m1; mm < mh;) {
            if (t + 1 == m) {
                out(t, inverse_single<0>(f, A, D, mm));
                out(0, inverse_single<1>(f, A, D, mm));
                ++mm;
                t = 1;
                continue;
            }
            size_t end = mm + (m - t) / 2;
            if (end > mh) end = mh;
            if constexpr (NC >= 8)
                for (; mm + U <= end; mm += U, t += 2 * U) inverse_block(f, A, D, mm, t, out);
            for (; mm < end; ++mm, t += 2) inverse_output(f, A, D, mm, t, out);
            t &= m1;
        }
    }

    // One group of at most W frames (count >= 1).
    static void forward_group(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                              double *scratch) NV_NONBLOCKING {
        double *lane[W];
        lanes(frames, count, lane);
        double *buffer[2] = {scratch, scratch + n * W};
        interleave(lane, 0, n, buffer[0]);
        const Taps f(w);
        int j = 0;
        for (size_t m = n; m >= 2; m >>= 1, ++j) forward_level(f, w, buffer[j & 1], m, buffer[(j + 1) & 1], lane);
        scatter(lane, 0, at(buffer[j & 1], 0));
    }

    static void inverse_group(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                              double *scratch) NV_NONBLOCKING {
        double *lane[W];
        lanes(frames, count, lane);
        // Level m/2's outputs in one half, level m/4's in the other, and so
        // on down; the last level's go to the frames.
        double *out[2] = {scratch, scratch + (n / 2) * W}, *details = scratch + n * W;
        const double *approximations = out[1];
        const Taps f(w);
        interleave(lane, 0, 1, out[1]);
        int j = 0;
        for (size_t m = 2; m <= n; m <<= 1, ++j) {
            interleave(lane, m >> 1, m, details);
            double *Y = out[j & 1];
            if (m < n)
                inverse_level(f, w, approximations, details, m, Y, [Y](size_t i, V v) { put(Y, i, v); });
            else
                inverse_level(f, w, approximations, details, m, scratch + (n + n / 2) * W,
                              [&lane](size_t i, V v) { scatter(lane, i, v); });
            approximations = Y;
        }
    }
};

// Any number of frames: groups of W, the last group's missing lanes
// repeating its first frame. A lone frame left over goes through the
// one-frame kernel instead, which is faster than a group of one.
template <int NC>
void transform_frames(const gsl_wavelet *w, double *const *frames, size_t n, size_t count, gsl_wavelet_direction direction,
            double *scratch) NV_NONBLOCKING {
    if (n < 2) return;
    const bool forward = direction == gsl_wavelet_forward;
    constexpr size_t W = static_cast<size_t>(Vec::W);
    // Vectors that straddle cache lines cost two loads each: the
    // interleaved buffers start on a line (the caller's scratch has the 8
    // doubles more that this may take).
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(scratch) & 63;
    if (misaligned) scratch += (64 - misaligned) / sizeof(double);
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

constexpr WaveletFramesFunc frames_by_length[11] = {
    nullptr,                &transform_frames<2>,  &transform_frames<4>,  &transform_frames<6>,
    &transform_frames<8>,   &transform_frames<10>, &transform_frames<12>, &transform_frames<14>,
    &transform_frames<16>,  &transform_frames<18>, &transform_frames<20>};

#include "sample_loops.h"

namespace wavelet {

NV_VECTOR_CLONES void widen(double *to, const float *from, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<double>(from[i]);
}

NV_VECTOR_CLONES void narrow(float *to, const double *from, int n) NV_NONBLOCKING {
    for (int i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

namespace {

// A sample times the window, in single precision; with no window, the
// sample itself.
template <bool Windowed>
[[gnu::always_inline]] inline float windowed(float x, const float *window, int i) NV_NONBLOCKING {
    if constexpr (Windowed) return x * window[i];
    return x;
}

// The collector is read at i and written at i - hop, behind every read
// still to come, so one forward pass moves it as a memmove does.
template <bool Windowed>
[[gnu::always_inline]] inline void widen_shift_loop(double *__restrict to, float *frame,
                                                    const float *__restrict window, int n, int hop) NV_NONBLOCKING {
    for (int i = 0; i < hop; ++i) to[i] = static_cast<double>(windowed<Windowed>(frame[i], window, i));
    float *earlier = frame - hop;
    for (int i = hop; i < n; ++i) {
        const float x = frame[i];
        to[i] = static_cast<double>(windowed<Windowed>(x, window, i));
        earlier[i] = x;
    }
}

// held + v, where both are NaN, is the held sum's NaN (quieted): what the
// add in this order gives on x86. The compiler may swap the operands of a
// vector add, and did differently in the vector body, its remainder and
// each instruction set's build, so which NaN survived depended on the
// machine and the place in the frame; the choice is made here instead.
[[gnu::always_inline]] inline float add_held_first(float held, float v) NV_NONBLOCKING {
    const float sum = held + v;
    return held == held ? sum : held + 0.0f;
}

// overlap[i] is written after overlap[i + played] is read, in the same
// order as the move through a temporary copy that it stands for.
template <bool Windowed>
[[gnu::always_inline]] inline void overlap_add_loop(float *overlap, float *__restrict frame,
                                                    const double *__restrict from, const float *__restrict window,
                                                    int n, int played) NV_NONBLOCKING {
    const int kept = n - played;
    const float *later = overlap + played;
    for (int i = 0; i < kept; ++i) {
        const float v = windowed<Windowed>(static_cast<float>(from[i]), window, i);
        frame[i] = v;
        overlap[i] = add_held_first(later[i], v);
    }
    for (int i = kept; i < n; ++i) {
        const float v = windowed<Windowed>(static_cast<float>(from[i]), window, i);
        frame[i] = v;
        overlap[i] = v;
    }
}

} // namespace

NV_VECTOR_CLONES void widen_and_shift(double *to, float *frame, const float *window, int n, int hop) NV_NONBLOCKING {
    if (window)
        widen_shift_loop<true>(to, frame, window, n, hop);
    else
        widen_shift_loop<false>(to, frame, window, n, hop);
}

NV_VECTOR_CLONES void overlap_add_frame(float *overlap, float *frame, const double *from, const float *window, int n,
                                        int played) NV_NONBLOCKING {
    if (window)
        overlap_add_loop<true>(overlap, frame, from, window, n, played);
    else
        overlap_add_loop<false>(overlap, frame, from, window, n, played);
}

} // namespace wavelet

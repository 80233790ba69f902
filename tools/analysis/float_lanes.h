// Four floats at a time in the baseline instruction set, for the loops the
// compiler does not turn into vectors by itself (a running maximum or sum,
// each step waiting on the one before, or a loop that also writes what it
// reads). Each lane does the same IEEE operations as the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace norvane::lanes {

using Floats = float __attribute__((vector_size(16)));
constexpr std::size_t width = sizeof(Floats) / sizeof(float);

inline Floats load(const float *from) noexcept {
    Floats v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store(float *to, Floats v) noexcept { std::memcpy(to, &v, sizeof v); }

inline Floats splat(float value) noexcept { return Floats{} + value; }

inline Floats magnitude(Floats v) noexcept {
    using Bits = std::uint32_t __attribute__((vector_size(16)));
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The larger of each pair; `kept` where `v` is NaN, as std::max(kept, v).
inline Floats larger(Floats kept, Floats v) noexcept { return kept < v ? v : kept; }

inline float total(Floats v) noexcept {
    float sum = 0.0f;
    for (std::size_t k = 0; k < width; ++k) sum += v[k];
    return sum;
}

inline float largest(Floats v, float kept) noexcept {
    for (std::size_t k = 0; k < width; ++k)
        if (kept < v[k]) kept = v[k];
    return kept;
}

} // namespace norvane::lanes

#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace norvane {

// The levels of a wavelet transform of `size` coefficients: log2 of a power
// of two (of anything else, that of the largest power of two below it).
inline int transform_levels(std::size_t size) {
    int levels = 0;
    for (std::size_t rest = size; rest > 1; rest >>= 1) ++levels;
    return levels;
}

// The nominal band of scale level `level` of a transform with `levels`
// levels, for audio at `rate`: the finest level (levels - 1) holds the
// upper half of the spectrum, each coarser one the octave below, and the
// scaling coefficient what lies under level 0. A frame shorter than its
// buffer is transformed at the buffer's length: the levels are the
// buffer's.
struct LevelBand {
    double low = 0.0, high = 0.0; // Hz
};

inline LevelBand level_band(int level, int levels, double rate) {
    const double high = rate / std::ldexp(1.0, levels - level);
    return {high / 2, high};
}

// "12000", "47", "5.9": whole hertz, and tenths below 10 Hz.
inline std::string hertz_text(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", hz < 10.0 ? 1 : 0, hz);
    return text;
}

// "6000 - 12000"
inline std::string band_text(const LevelBand &band) { return hertz_text(band.low) + " - " + hertz_text(band.high); }

} // namespace norvane

// The output stage of the cross-synthesis. Its product, the main input's
// coefficients times the side-chain's magnitudes, scales with the
// side-chain's level and with how much the two share scale levels: a
// -1 dBFS drum loop crossed with itself comes out near +14 dBFS, a chord
// under drums near -31. Normalised, the product is brought to the main
// input's running level: a gain, the ratio of the two running RMS levels
// over a few tenths of a second, so the side-chain's envelope still shapes
// the sound; and no more than the ratio of their peaks (levels that follow
// a rise within a millisecond and fall as the others do), so the product's
// peaks stay near the main input's and a side-chain that starts after silence
// gives no burst. Then an output gain and a dry/wet mix, the dry signal
// being the main input delayed by the plug-in's latency so that the two
// line up.
//
// With nothing on the side-chain (a host that routes none: below -90 dBFS
// for half a second) the product would be the main input's coarsest
// approximation alone, which the multiplication leaves as it is: a dull,
// near-silent rumble. The wet share fades out over 50 ms instead, so the
// main input passes, delayed by the latency, and fades back in as soon as
// the side-chain plays.
#pragma once

#include "delay_line.h"

#include <cstddef>

namespace norvane::lv2 {

struct CrossLevel {
    DelayLine dry; // the main input, delayed by the latency
    double dry_power = 0.0, wet_power = 0.0, dry_peak = 0.0, wet_peak = 0.0;
    double rise = 0.0, fall = 0.0; // the followers' steps per sample
    std::size_t side_quiet = 0;     // samples since the side-chain last played
    std::size_t quiet_limit = 0;    // after these the side-chain counts as absent
    float presence = 1.0f;          // the wet share's fade, 0 .. 1
    float presence_step = 1.0f;
    bool normalise = true;
    float gain = 1.0f, mix = 1.0f;
};

// The most the normalising gain lifts the product: +24 dB.
inline constexpr double cross_max_boost = 15.848931924611133;

// Sets up the stage for a chain of `latency` samples at `rate`.
// [construction]
void prepare_cross_level(CrossLevel &level, std::size_t latency, double rate);

// `out` (the product, `frames` samples) becomes the stage's output; `main`
// and `side` are the inputs of the same run (nullptr: silence).
// [audio-thread]
void apply_cross_level(CrossLevel &level, const float *main, const float *side, float *out, std::size_t frames);

} // namespace norvane::lv2

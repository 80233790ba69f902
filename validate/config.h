// One point of the validation matrix: the world, the buffer, the frame
// set-up and how the unit is fed, drawn from a seed.
#pragma once

#include "unit_plans.h"

#include <cstdint>
#include <random>
#include <string>

namespace norvane::validate {

using Random = std::mt19937_64;

enum class Feed {
    pipeline, // the unit sits in DWT -> unit -> IDWT (or DWT -> unit)
    host,     // the validator plays the chain: it writes frames and chain values itself
};

enum class Level {
    quiet,    // about 1e-3
    normal,   // about 1
    loud,     // about 1e6
    huge,     // up to the finite bound (product bound for WT_Mul)
    subnormal // decaying into and through the subnormal range
};

struct Config {
    std::uint64_t index = 0; // position in the unit's sequence
    std::uint64_t seed = 0;  // for everything drawn while the configuration runs
    int block_size = 64;
    double sample_rate = 48000;
    int buffer_size = 1024; // sample count of the unit's coefficient buffer
    float frame = 0;        // frame-size input of DWT and IDWT
    float hop = 1;
    float window = -1;
    float wavelet = 0;
    bool audio_rate = true; // DWT's audio input, and IDWT itself, at audio rate
    Feed feed = Feed::pipeline;
    Level level = Level::normal;
    bool hostile = false;   // non-finite values may be fed: no finiteness check
    bool exhaust = false;   // a pool-exhaustion sweep instead of one run
    std::uint32_t num_buffers = 4;
    int local_count = 1;
    int local_limit = 1;
    bool host_changes = true; // buffers removed, replaced or resized between blocks
    int threads = 1;          // the graph's threads (ValidateOptions::threads), not drawn

    std::string describe() const;
    // Global buffers beyond num_buffers that the companion chains use.
    std::uint32_t companion_buffers() const { return threads > 1 ? static_cast<std::uint32_t>(threads - 1) : 0; }
};

// The configuration at `index` of a unit's sequence. Block sizes, wavelet
// kinds, windows and hops go round in turn so that a short run still covers
// the whole matrix; the rest is drawn from `seed` and `index`.
Config make_config(const UnitPlan &plan, std::uint64_t seed, std::uint64_t index, bool have_pipeline);

} // namespace norvane::validate

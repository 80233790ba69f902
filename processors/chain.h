// What every WT_ unit shares: the chain value, the buffer lookup and the
// layout of a coefficient frame.
//
// Chain value: one float per block on input 0 / output 0. Not negative: the
// number of the buffer that holds a new frame in this block. Negative (by
// convention -1), or not a number: no new frame in this block.
//
// Buffer number n: globals first, then the graph's local buffers.
//
//   n < num_buffers                            buffers[n]
//   0 <= n - num_buffers <= local_buffer_count local_buffers[n - num_buffers]
//   anything else                              buffers[0]
//
// A coefficient frame of `count` floats, as the forward transform leaves it:
//
//   index  0 | 1 | 2  3 | 4  5  6  7 | ... | 2^j .. 2^(j+1)-1 | ... | count/2 .. count-1
//   level  - | 0 |  1   |     2      | ... |        j         | ... |     L-1 (finest)
//          ^ scaling coefficient; level j holds 2^j detail coefficients in
//            time order, level 0 the coarsest.
//
// L = floor(log2(count)). For a count that is not a power of two the levels
// end at 2^L; the level-based units leave the indices from 2^L on alone.
#pragma once

#include "norvane_host.h"

#include "common/truncate.h"

#include <cmath>
#include <cstdint>

namespace processors {

// The host's table, kept by initWT for the WT_ units.
extern InterfaceTable *ft;

// The coefficients a chain value names in this block. A buffer without
// storage (or no buffer at all) is a frame of no coefficients, so no loop
// ever dereferences a missing `data`.
struct ChainFrame {
    float *data = nullptr;
    int count = 0;
};

inline float input_value(const UnitHeader *unit, int input) NV_NONBLOCKING {
    return unit->input_samples[input][0];
}

inline void set_output(UnitHeader *unit, float value) NV_NONBLOCKING { unit->output_samples[0][0] = value; }

// NaN is not below zero, but it names no buffer either: it counts as "no
// frame", like -1. Negative zero names buffer 0.
inline bool has_frame(float chain_value) NV_NONBLOCKING { return chain_value >= 0.0f; }

inline ChainFrame frame_of(const SoundBuffer *buffer) NV_NONBLOCKING {
    ChainFrame frame;
    if (buffer && buffer->sample_data && buffer->sample_count > 0) {
        frame.data = buffer->sample_data;
        frame.count = buffer->sample_count;
    }
    return frame;
}

// Number of scale levels in a frame of `count` coefficients; 0 when there
// are none. log2 is exact for powers of two, so 1024 gives 10, 12 gives 3.
inline int LEVELCOUNT(int count) NV_NONBLOCKING {
    if (count < 2) return 0;
    return static_cast<int>(std::log2(static_cast<double>(count)));
}

// The buffer that buffer number `n` names (see the table at the top). The
// fall-back is buffers[0]; in a world without global buffers there is no
// fall-back and the result is NULL, which callers treat as an empty frame.
inline SoundBuffer *RESOLVEBUFFER(UnitHeader *unit, int32_t n) NV_NONBLOCKING {
    HostWorld *world = unit->world;
    if (static_cast<uint32_t>(n) < world->num_buffers) return &world->buffers[n];
    // Signed and wide: n may sit far beyond num_buffers or, seen unsigned,
    // below it.
    const int64_t local = static_cast<int64_t>(n) - static_cast<int64_t>(world->num_buffers);
    const HostGraph *graph = unit->parent;
    if (graph && graph->local_buffers && local >= 0 && local <= graph->local_buffer_count)
        return &graph->local_buffers[local];
    if (world->num_buffers == 0) return nullptr;
    return &world->buffers[0];
}

// The head of a chain processor's calculation function. Without a frame it
// writes -1 and returns false. With one it passes the chain value on
// unchanged (before any work on the buffer, and whether or not the unit
// then works on it), resolves the buffer anew and fills `frame`.
inline bool CHAINHEAD(UnitHeader *unit, ChainFrame *frame) NV_NONBLOCKING {
    const float chain = input_value(unit, 0);
    if (!has_frame(chain)) {
        set_output(unit, -1.0f);
        return false;
    }
    set_output(unit, chain);
    *frame = frame_of(RESOLVEBUFFER(unit, TRUNCATE_INT(chain, 0)));
    return true;
}

// Construction of a chain processor: no processing, just the calculation
// function and the chain value handed on, so that a unit at the end of the
// chain receives the buffer number when it is constructed. [construction]
inline void start_chain_unit(UnitHeader *unit, UnitCalcFunc next) {
    unit->calc_function = next;
    set_output(unit, input_value(unit, 0));
}

// Rounded share of m: the single-precision product f * m, rounded half up in
// double precision. For 0 < f <= 1 and m >= 0 the sum lies in [0.5, m + 0.5],
// so the conversion is in range; the result never exceeds m.
inline int ROUNDSHARE(float f, int m) NV_NONBLOCKING {
    const double scaled = static_cast<double>(f * static_cast<float>(m)) + 0.5;
    const int share = static_cast<int>(scaled);
    return share < m ? share : m;
}

} // namespace processors

// WT_Transient: the unit around the path walk (transient.h).
//
// It binds itself to the first frame of at least 4 coefficients: the five
// arrays are taken from the pool then, sized for that frame, and
// `level_starts` points into that buffer's data. Later frames are processed
// only when they lie at the same address with the same count; any other
// frame (another buffer, replaced or resized storage, fewer than 4
// coefficients) passes unchanged.
#include "transient.h"

#include "chain.h"

#include <cstring>

using namespace processors;

void WT_Transient_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

// The walk needs scale level 1 below level 0: at least two levels.
constexpr int min_coefficients = 4;

void release(WT_Transient *self) NV_NONBLOCKING {
    HostWorld *world = self->header.world;
    // rt_free ignores NULL, so a partial set-up is undone the same way.
    ft->rt_free(world, self->level_starts);
    ft->rt_free(world, self->path_sums);
    ft->rt_free(world, self->level_states);
    ft->rt_free(world, self->branches);
    ft->rt_free(world, self->mask);
    self->level_starts = nullptr;
    self->path_sums = nullptr;
    self->level_states = nullptr;
    self->branches = nullptr;
    self->mask = nullptr;
}

// Takes the arrays for `frame`. On a pool failure it returns what it got and
// stays not set up (level_starts NULL), so the next frame tries again.
bool set_up(WT_Transient *self, const ChainFrame &frame) NV_NONBLOCKING {
    HostWorld *world = self->header.world;
    const int levels = LEVELCOUNT(frame.count);
    const size_t per_level = static_cast<size_t>(levels);
    float **starts = static_cast<float **>(ft->rt_alloc(world, per_level * sizeof(float *)));
    self->path_sums = static_cast<float *>(ft->rt_alloc(world, per_level * sizeof(float)));
    self->level_states = static_cast<int32_t *>(ft->rt_alloc(world, per_level * sizeof(int32_t)));
    self->branches = static_cast<int32_t *>(ft->rt_alloc(world, per_level * sizeof(int32_t)));
    self->mask = static_cast<float *>(ft->rt_alloc(world, static_cast<size_t>(frame.count) * sizeof(float)));
    self->level_starts = starts;
    if (!starts || !self->path_sums || !self->level_states || !self->branches || !self->mask) {
        release(self);
        return false;
    }
    for (int j = 0; j < levels; ++j) starts[j] = frame.data + (1 << j);
    self->level_count = levels;
    self->stored_count = frame.count;
    return true;
}

} // namespace

void WT_Transient_Ctor(UnitHeader *unit) {
    WT_Transient *self = reinterpret_cast<WT_Transient *>(unit);
    self->level_count = 0;
    self->level_starts = nullptr;
    self->path_sums = nullptr;
    self->level_states = nullptr;
    self->branches = nullptr;
    self->mask = nullptr;
    self->stored_count = 0;
    start_chain_unit(unit, WT_Transient_next);
}

void WT_Transient_next(UnitHeader *unit, int) NV_NONBLOCKING {
    WT_Transient *self = reinterpret_cast<WT_Transient *>(unit);
    ChainFrame frame;
    if (!CHAINHEAD(unit, &frame)) return;
    if (!self->level_starts) {
        if (frame.count < min_coefficients || !set_up(self, frame)) return;
    } else if (frame.count != self->stored_count || self->level_starts[0] != frame.data + 1) {
        return;
    }

    const float path_threshold = input_value(unit, 1);
    const float end_threshold = input_value(unit, 2);
    const size_t count = static_cast<size_t>(frame.count);
    const size_t levels = static_cast<size_t>(self->level_count);
    std::memset(self->mask, 0, count * sizeof(float));
    std::memset(self->level_states, 0, levels * sizeof(int32_t));
    std::memset(self->branches, 0, levels * sizeof(int32_t));
    WT_Transient_walk(self, path_threshold, end_threshold);

    float *data = frame.data;
    if (TRUNCATE_INT(input_value(unit, 3), 1) == 0) {
        // Select rather than multiply: an unmarked NaN or infinity becomes 0
        // like every other unmarked coefficient (0 * NaN would stay NaN).
        const float *mask = self->mask;
        for (size_t i = 0; i < count; ++i) data[i] = mask[i] == 0.0f ? 0.0f : data[i];
    } else {
        std::memcpy(data, self->mask, count * sizeof(float));
    }
}

void WT_Transient_Dtor(UnitHeader *unit) {
    WT_Transient *self = reinterpret_cast<WT_Transient *>(unit);
    if (self->level_starts) release(self);
}

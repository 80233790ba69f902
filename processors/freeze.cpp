// WT_Freeze.
//
// The store is taken from the pool on the first frame that has coefficients
// and sized for it for good; frames of any other count pass unchanged. The
// first frame is always recorded, whatever the freeze input says, so that
// there is something to hold.
//
//   recording   frame[0 .. count)      -> store   (frame unchanged)
//   frozen      store[1 .. 2^h)        -> frame   (h coarsest levels; index 0
//                                                  and finer levels stay live)
#include "freeze.h"

#include "chain.h"

#include <cstring>

using namespace processors;

void WT_Freeze_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

// Held levels: trunc(fraction * L) in single precision, then at least 1 and
// at most L, in that order (so 0 only for a frame without levels).
int held_levels(float fraction, int levels) NV_NONBLOCKING {
    int held = TRUNCATE_INT(fraction * static_cast<float>(levels), 0);
    if (held < 1) held = 1;
    if (held > levels) held = levels;
    return held;
}

} // namespace

void WT_Freeze_Ctor(UnitHeader *unit) {
    WT_Freeze *self = reinterpret_cast<WT_Freeze *>(unit);
    self->stored_count = 0;
    self->stored_frame = nullptr;
    start_chain_unit(unit, WT_Freeze_next);
}

void WT_Freeze_next(UnitHeader *unit, int) NV_NONBLOCKING {
    WT_Freeze *self = reinterpret_cast<WT_Freeze *>(unit);
    ChainFrame frame;
    if (!CHAINHEAD(unit, &frame)) return;
    float freeze = input_value(unit, 1);
    const int levels = LEVELCOUNT(frame.count);
    const int held = held_levels(input_value(unit, 2), levels);

    if (!self->stored_frame) {
        // An empty frame cannot size the store; wait for one with
        // coefficients. A pool that cannot serve leaves the unit waiting
        // too: this frame passes unchanged and the next one tries again.
        if (frame.count == 0) return;
        void *store = ft->rt_alloc(unit->world, static_cast<size_t>(frame.count) * sizeof(float));
        if (!store) return;
        self->stored_frame = static_cast<float *>(store);
        self->stored_count = frame.count;
        freeze = 0.0f;
    } else if (frame.count != self->stored_count) {
        return;
    }

    if (freeze > 0.0f) {
        if (held > 0)
            std::memcpy(frame.data + 1, self->stored_frame + 1, static_cast<size_t>((1 << held) - 1) * sizeof(float));
    } else {
        std::memcpy(self->stored_frame, frame.data, static_cast<size_t>(frame.count) * sizeof(float));
    }
}

void WT_Freeze_Dtor(UnitHeader *unit) {
    WT_Freeze *self = reinterpret_cast<WT_Freeze *>(unit);
    if (self->stored_frame) ft->rt_free(unit->world, self->stored_frame);
    self->stored_frame = nullptr;
}

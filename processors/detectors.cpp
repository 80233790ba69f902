// WT_Onset and WT_ModulusSum.
//
// Both accumulate in single precision, in order, so the sums are exactly
// reproducible. Each addition is the float sum of two floats: done in
// double and rounded back to float once it gives the same value (double
// has more than twice float's precision, so the two roundings agree), and
// in float it takes a third of the time in a chain of additions.
//
// Onset timing: an onset at frame F allows the next one at frame F + g at
// the earliest (F + 1 for g = 0). The wait is counted down, and the onset
// test made, in raw mode too, so switching raw output does not shift onsets.
#include "detectors.h"

#include "chain.h"

#include <cstdint>
#include <cstring>

using namespace processors;

void WT_Onset_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void WT_ModulusSum_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

inline float accumulate(float sum, float magnitude) NV_NONBLOCKING { return sum + magnitude; }

// The mean absolute difference between the frame and the previous one,
// replacing the previous one by the frame in the same pass. Sixteen equal
// coefficients in a row add nothing (their magnitudes are +0.0, whose bits
// are all clear, and the sum, never -0.0, stays as it is) and are skipped:
// the levels a WT_FilterScale zeroed before this unit cost no additions.
float mean_difference(const float *frame, float *previous, int count) NV_NONBLOCKING {
    float sum = 0.0f;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        float magnitude[16];
        uint32_t bits = 0;
        for (int k = 0; k < 16; ++k) {
            magnitude[k] = std::fabs(frame[i + k] - previous[i + k]);
            previous[i + k] = frame[i + k];
            uint32_t b;
            std::memcpy(&b, &magnitude[k], sizeof b);
            bits |= b;
        }
        if (bits == 0) continue;
        for (int k = 0; k < 16; ++k) sum = accumulate(sum, magnitude[k]);
    }
    for (; i < count; ++i) {
        sum = accumulate(sum, std::fabs(frame[i] - previous[i]));
        previous[i] = frame[i];
    }
    return sum / static_cast<float>(count);
}

} // namespace

void WT_Onset_Ctor(UnitHeader *unit) {
    WT_Onset *self = reinterpret_cast<WT_Onset *>(unit);
    self->stored_count = 0;
    self->wait_count = 0;
    self->previous_frame = nullptr;
    self->held_value = 0.0f;
    unit->calc_function = WT_Onset_next;
    set_output(unit, 0.0f);
}

void WT_Onset_next(UnitHeader *unit, int) NV_NONBLOCKING {
    WT_Onset *self = reinterpret_cast<WT_Onset *>(unit);
    const float chain = input_value(unit, 0);
    int32_t gap = TRUNCATE_INT(input_value(unit, 2), 0);
    if (gap < 0) gap = 0;
    // In every block, frame or not: lowering the gap shortens a running wait.
    if (self->wait_count > gap) self->wait_count = gap;
    const bool raw = input_value(unit, 3) > 0.5f;
    if (!has_frame(chain)) {
        set_output(unit, self->held_value);
        return;
    }

    const ChainFrame frame = frame_of(RESOLVEBUFFER(unit, TRUNCATE_INT(chain, 0)));
    const float threshold = input_value(unit, 1);
    if (!self->previous_frame) {
        // The first frame with coefficients is only kept for comparison. An
        // empty frame cannot size the copy, and a pool that cannot serve
        // leaves the unit without one: either way the next frame tries again.
        set_output(unit, 0.0f);
        if (frame.count == 0) return;
        void *copy = ft->rt_alloc(unit->world, static_cast<size_t>(frame.count) * sizeof(float));
        if (!copy) return;
        self->previous_frame = static_cast<float *>(copy);
        self->stored_count = frame.count;
        for (int i = 0; i < frame.count; ++i) self->previous_frame[i] = frame.data[i];
        return;
    }
    if (frame.count != self->stored_count) {
        set_output(unit, 0.0f);
        return;
    }

    const float mean = mean_difference(frame.data, self->previous_frame, frame.count);
    float onset = 0.0f;
    if (self->wait_count > 0) --self->wait_count;
    if (self->wait_count == 0 && mean > threshold) {
        onset = 1.0f;
        self->wait_count = gap;
    }
    if (raw) {
        self->held_value = mean;
        set_output(unit, mean);
    } else {
        set_output(unit, onset);
    }
}

void WT_Onset_Dtor(UnitHeader *unit) {
    WT_Onset *self = reinterpret_cast<WT_Onset *>(unit);
    if (self->previous_frame) ft->rt_free(unit->world, self->previous_frame);
    self->previous_frame = nullptr;
}

void WT_ModulusSum_Ctor(UnitHeader *unit) {
    WT_ModulusSum *self = reinterpret_cast<WT_ModulusSum *>(unit);
    self->held_value = 0.0f;
    unit->calc_function = WT_ModulusSum_next;
    set_output(unit, 0.0f);
}

void WT_ModulusSum_next(UnitHeader *unit, int) NV_NONBLOCKING {
    WT_ModulusSum *self = reinterpret_cast<WT_ModulusSum *>(unit);
    const float chain = input_value(unit, 0);
    if (has_frame(chain)) {
        const ChainFrame frame = frame_of(RESOLVEBUFFER(unit, TRUNCATE_INT(chain, 0)));
        float sum = 0.0f;
        for (int i = 0; i < frame.count; ++i) sum = accumulate(sum, std::fabs(frame.data[i]));
        self->held_value = sum;
    }
    set_output(unit, self->held_value);
}

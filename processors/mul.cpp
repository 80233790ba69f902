// WT_Mul: A[i] = A[i] * |B[i]| for i = 1 .. count-1. The scaling
// coefficient A[0] is kept; frames of different sizes pass unchanged.
#include "mul.h"

#include "chain.h"

using namespace processors;

void WT_Mul_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

void WT_Mul_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_Mul_next); }

void WT_Mul_next(UnitHeader *unit, int) NV_NONBLOCKING {
    const float a = input_value(unit, 0);
    const float b = input_value(unit, 1);
    if (!has_frame(a) || !has_frame(b)) {
        set_output(unit, -1.0f);
        return;
    }
    set_output(unit, a);
    const ChainFrame frame_a = frame_of(RESOLVEBUFFER(unit, TRUNCATE_INT(a, 0)));
    const ChainFrame frame_b = frame_of(RESOLVEBUFFER(unit, TRUNCATE_INT(b, 0)));
    if (frame_a.count != frame_b.count) return;
    // The single-precision product is the exact product rounded once, the
    // same float as the product formed in double precision and narrowed
    // (the double product of two floats is exact). When both chains name
    // one buffer, B[i] is read before A[i] is written.
    float *a_data = frame_a.data;
    const float *b_data = frame_b.data;
    for (int i = 1; i < frame_a.count; ++i) a_data[i] = a_data[i] * std::fabs(b_data[i]);
}

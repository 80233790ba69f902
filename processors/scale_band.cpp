// WT_FilterScale and WT_TimeWipe.
//
// Both round a share of a level count or level length half up (ROUNDSHARE),
// so on a frame of 1024 (L = 10) FilterScale 0.25 zeroes 3 levels and 0.24
// two.
//
//   FilterScale  f > 0: n levels from the coarse end   indices 1 .. 2^n - 1
//                f < 0: n levels from the fine end     indices 2^(L-n) .. 2^L - 1
//   TimeWipe     f > 0: per level j, its first k_j     indices 2^j .. 2^j + k_j - 1
//
// Indices from 2^L on (a count that is not a power of two) are never touched.
#include "scale_band.h"

#include "chain.h"

#include <cstring>

using namespace processors;

void WT_FilterScale_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void WT_TimeWipe_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

void zero(float *data, int begin, int end) NV_NONBLOCKING {
    if (end > begin) std::memset(data + begin, 0, static_cast<size_t>(end - begin) * sizeof(float));
}

} // namespace

void WT_FilterScale_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_FilterScale_next); }
void WT_TimeWipe_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_TimeWipe_next); }

void WT_FilterScale_next(UnitHeader *unit, int) NV_NONBLOCKING {
    ChainFrame frame;
    if (!CHAINHEAD(unit, &frame)) return;
    const int levels = LEVELCOUNT(frame.count);
    const float f = input_value(unit, 1);
    if (f > 0.0f && f <= 1.0f) {
        const int n = ROUNDSHARE(f, levels);
        zero(frame.data, 1, 1 << n);
    } else if (f < 0.0f && f >= -1.0f) {
        const int n = ROUNDSHARE(-f, levels);
        zero(frame.data, 1 << (levels - n), 1 << levels);
    }
}

void WT_TimeWipe_next(UnitHeader *unit, int) NV_NONBLOCKING {
    ChainFrame frame;
    if (!CHAINHEAD(unit, &frame)) return;
    const int levels = LEVELCOUNT(frame.count);
    const float f = input_value(unit, 1);
    if (!(f > 0.0f && f <= 1.0f)) return;
    for (int j = 0, start = 1; j < levels; ++j, start <<= 1)
        zero(frame.data, start, start + ROUNDSHARE(f, start));
}

// WT_MagAbove, WT_MagBelow, WT_MagClip, WT_SoftThreshold: one rule per
// coefficient, from the first index to the end of the frame, in place.
//
// All comparisons are strict except MagBelow's, so at |x| == t MagAbove
// keeps and MagBelow zeroes: for one t the two split every frame between
// them. A NaN coefficient fails every comparison: the first three leave it
// alone, SoftThreshold's "else" sets it to 0.
#include "threshold.h"

#include "chain.h"

#include "common/vector_clones.h"

using namespace processors;

void WT_MagAbove_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void WT_MagBelow_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void WT_MagClip_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void WT_SoftThreshold_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

// The coefficients the rule applies to: from the first index (input 2) to
// the end. Empty when there is no frame, or the first index is past the end.
struct Span {
    float *data = nullptr;
    int begin = 0;
    int end = 0;
};

bool threshold_span(UnitHeader *unit, Span *span) NV_NONBLOCKING {
    ChainFrame frame;
    if (!CHAINHEAD(unit, &frame)) return false;
    int first = TRUNCATE_INT(input_value(unit, 2), 0);
    if (first < 0) first = 0;
    span->data = frame.data;
    span->begin = first;
    span->end = frame.count;
    return true;
}

// x > t ? t : (low > x ? low : x) when low <= t, as two choices that each
// map to one vector min or max instruction: a NaN x fails both comparisons
// and stays. With low above t (a negative t) the order of the two tests
// matters and this form does not hold.
inline float clip_ordered(float x, float low, float t) NV_NONBLOCKING {
    const float capped = t < x ? t : x;
    return low > capped ? low : capped;
}

// The soft threshold for t >= 0: x minus x clipped, x - t above, x + t
// below, x - x = +0 between. Only a NaN coefficient, or an infinite one
// when t is infinite, gives NaN there, and the rule gives 0 for exactly
// those. Every coefficient of the frame passes through it, so it is built
// for whole AVX2 vectors too.
NV_VECTOR_CLONES void soft_threshold_ordered(float *data, int begin, int end, float low, float t) NV_NONBLOCKING {
    for (int i = begin; i < end; ++i) {
        const float x = data[i];
        const float shrunk = x - clip_ordered(x, low, t);
        data[i] = shrunk == shrunk ? shrunk : 0.0f;
    }
}

} // namespace

void WT_MagAbove_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagAbove_next); }
void WT_MagBelow_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagBelow_next); }
void WT_MagClip_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagClip_next); }
void WT_SoftThreshold_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_SoftThreshold_next); }

// Each rule stores every coefficient of the span, changed or not: a store
// that does not depend on the comparison lets the loop run on whole vectors.

void WT_MagAbove_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        span.data[i] = t > std::fabs(x) ? 0.0f : x;
    }
}

void WT_MagBelow_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        span.data[i] = std::fabs(x) >= t ? 0.0f : x;
    }
}

void WT_MagClip_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    const float low = -1.0f * t;
    if (t >= 0.0f) {
        for (int i = span.begin; i < span.end; ++i) span.data[i] = clip_ordered(span.data[i], low, t);
        return;
    }
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        span.data[i] = x > t ? t : (low > x ? low : x);
    }
}

void WT_SoftThreshold_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    const float low = -1.0f * t;
    if (t >= 0.0f) {
        soft_threshold_ordered(span.data, span.begin, span.end, low, t);
        return;
    }
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        span.data[i] = x > t ? x - t : (low > x ? x + t : 0.0f);
    }
}

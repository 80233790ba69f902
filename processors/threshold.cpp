// WT_MagAbove, WT_MagBelow, WT_MagClip, WT_SoftThreshold: one rule per
// coefficient, from the first index to the end of the frame, in place.
//
// All comparisons are strict except MagBelow's, so at |x| == t MagAbove
// keeps and MagBelow zeroes: for one t the two split every frame between
// them. A NaN coefficient fails every comparison: the first three leave it
// alone, SoftThreshold's "else" sets it to 0.
#include "threshold.h"

#include "chain.h"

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

} // namespace

void WT_MagAbove_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagAbove_next); }
void WT_MagBelow_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagBelow_next); }
void WT_MagClip_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_MagClip_next); }
void WT_SoftThreshold_Ctor(UnitHeader *unit) { start_chain_unit(unit, WT_SoftThreshold_next); }

void WT_MagAbove_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    for (int i = span.begin; i < span.end; ++i)
        if (t > std::fabs(span.data[i])) span.data[i] = 0.0f;
}

void WT_MagBelow_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    for (int i = span.begin; i < span.end; ++i)
        if (std::fabs(span.data[i]) >= t) span.data[i] = 0.0f;
}

void WT_MagClip_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    const float low = -1.0f * t;
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        if (x > t)
            span.data[i] = t;
        else if (low > x)
            span.data[i] = low;
    }
}

void WT_SoftThreshold_next(UnitHeader *unit, int) NV_NONBLOCKING {
    Span span;
    if (!threshold_span(unit, &span)) return;
    const float t = input_value(unit, 1);
    const float low = -1.0f * t;
    for (int i = span.begin; i < span.end; ++i) {
        const float x = span.data[i];
        if (x > t)
            span.data[i] = x - t;
        else if (low > x)
            span.data[i] = x + t;
        else
            span.data[i] = 0.0f;
    }
}

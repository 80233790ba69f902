// DWT: audio into the wavelet domain.
//
// The frame collector, between blocks:
//
//   frame_buffer  [0 ........ shift_size) [shift_size .. shift_size+pos) [...)
//                  newest shift_size of     samples of the current hop,   free
//                  the last frame (zeros    oldest first
//                  before the first)
//
// When pos reaches hop_size the collector holds one whole frame, oldest
// sample first. It is windowed, padded with zeros to transform_size,
// transformed into the buffer, and its last shift_size samples move to the
// front for the next frame (in the same pass as the windowing).
#include "dwt.h"

#include "sample_loops.h"
#include "transform.h"

#include "common/truncate.h"

#include <cstring>

using wavelet::ft;


void DWT_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;
void DWT_ClearUnitOutputs(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

int hop_from_fraction(float fraction, int frame_size) {
    float f = fraction < 1.0f ? fraction : 1.0f; // 1 or more, and NaN, give 1
    if (!(f > 0.0f)) f = 0.0f;
    return TRUNCATE_INT(f * static_cast<float>(frame_size), 0);
}

// The collector's shift for the next frame rides on the pass that reads
// the frame: nothing reads the collector between the two.
void transform_frame(DWT *unit, float *coefficients) {
    DWTBase &b = unit->base;
    double *data = b.transform_data;
    wavelet::widen_and_shift(data, unit->frame_buffer, b.window, b.frame_size, b.hop_size);
    for (int i = b.frame_size; i < b.transform_size; ++i) data[i] = 0.0;
    wavelets_forward(b.wavelet, data, static_cast<size_t>(b.transform_size), b.workspace);
    wavelet::narrow(coefficients, data, b.transform_size);
}

} // namespace

void DWT_Ctor(UnitHeader *header) {
    DWT *unit = reinterpret_cast<DWT *>(header);
    DWTBase &b = unit->base;
    b.window_kind = TRUNCATE_INT(header->input_samples[3][0], -1); // NaN: no window
    unit->frame_buffer = nullptr;
    if (!DWTBase_Ctor(&b, 5, 6)) {
        header->calc_function = DWT_ClearUnitOutputs;
        return;
    }

    HostWorld *world = header->world;
    const int block = world->block_size;
    int hop = hop_from_fraction(header->input_samples[2][0], b.frame_size);
    if (hop % block != 0) {
        ft->print_message(
            "DWT_Ctor: hopsize (%i) not an exact multiple of Norvane's block size (%i) - automatically corrected.\n",
            hop, block);
        hop = hop / block * block;
    }
    if (hop == 0) {
        // A hop of 0 would never complete a frame; the shortest hop that
        // works is one block.
        ft->print_message("DWT_Ctor: hopsize (0) raised to Norvane's block size (%i).\n", block);
        hop = block;
    }
    b.hop_size = hop;
    b.shift_size = b.frame_size - hop;

    unit->frame_buffer = static_cast<float *>(
        ft->rt_alloc(world, static_cast<size_t>(b.frame_size) * sizeof(float)));
    if (!unit->frame_buffer) {
        ft->print_message("DWT_Ctor error: not enough real-time memory for buffer %i.\n",
                          static_cast<int>(b.buf_num));
        DWTBase_Dtor(&b);
        header->calc_function = DWT_ClearUnitOutputs;
        return;
    }
    std::memset(unit->frame_buffer, 0, static_cast<size_t>(b.frame_size) * sizeof(float));
    b.samples_per_call = header->input_rates[1] == NV_RATE_AUDIO ? block : 1;
    header->calc_function = DWT_next;
}

void DWT_next(UnitHeader *header, int) NV_NONBLOCKING {
    DWT *unit = reinterpret_cast<DWT *>(header);
    DWTBase &b = unit->base;
    float *out = header->output_samples[0];

    std::memcpy(unit->frame_buffer + b.shift_size + b.pos, header->input_samples[1],
                static_cast<size_t>(b.samples_per_call) * sizeof(float));
    b.pos += b.samples_per_call;
    if (b.pos != b.hop_size) {
        out[0] = -1.0f;
        return;
    }
    b.pos = 0;
    SoundBuffer *buffer = b.buf;
    if (!buffer->sample_data || buffer->sample_count != b.transform_size) {
        // Dropped: the next hop overwrites these samples; the kept part of
        // the previous frame stays as it was.
        out[0] = -1.0f;
        return;
    }
    transform_frame(unit, buffer->sample_data);
    out[0] = static_cast<float>(b.buf_num);
}

void DWT_ClearUnitOutputs(UnitHeader *header, int) NV_NONBLOCKING { header->output_samples[0][0] = -1.0f; }

void DWT_Dtor(UnitHeader *header) {
    DWT *unit = reinterpret_cast<DWT *>(header);
    if (unit->frame_buffer) ft->rt_free(header->world, unit->frame_buffer);
    DWTBase_Dtor(&unit->base);
}

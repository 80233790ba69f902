// IDWT: coefficient frames back to audio by overlap-add.
//
// overlap_buffer, between blocks (p = pos):
//
//   [0 ..... p)[p .......................... frame_size)
//    played     still to play: sum of the windowed frames covering them
//
// A frame arriving with p samples played since the last one:
//
//   overlap_buffer[p..frame)  moves to [0..frame-p)   (played part dropped)
//   [0..frame-p)   += inverse_frame[0..frame-p)
//   [frame-p..frame) = inverse_frame[frame-p..frame)  (beyond every older frame)
#include "idwt.h"

#include "sample_loops.h"
#include "transform.h"

#include "common/truncate.h"

#include <cstring>

using wavelet::ft;


void IDWT_next(UnitHeader *unit, int sample_count) NV_NONBLOCKING;

namespace {

void release_own(IDWT *unit) {
    HostWorld *world = unit->base.header.world;
    if (unit->overlap_buffer) ft->rt_free(world, unit->overlap_buffer);
    if (unit->inverse_frame) ft->rt_free(world, unit->inverse_frame);
    unit->overlap_buffer = nullptr;
    unit->inverse_frame = nullptr;
}

// The inverse transform of the buffer's frame, windowed into inverse_frame
// and overlap-added with `played` samples played since the last frame.
// False (and nothing read) when the buffer has lost its data or shrunk below
// the transform length: such a frame is ignored like a missing one.
bool add_frame(IDWT *unit, int played) {
    DWTBase &b = unit->base;
    const SoundBuffer *buffer = b.buf;
    if (!buffer->sample_data || buffer->sample_count < b.transform_size) return false;
    double *data = b.transform_data;
    wavelet::widen(data, buffer->sample_data, b.transform_size);
    wavelets_inverse(b.wavelet, data, static_cast<size_t>(b.transform_size), b.workspace);
    wavelet::overlap_add_frame(unit->overlap_buffer, unit->inverse_frame, data, b.window, b.frame_size, played);
    return true;
}

} // namespace

void IDWT_Ctor(UnitHeader *header) {
    IDWT *unit = reinterpret_cast<IDWT *>(header);
    DWTBase &b = unit->base;
    b.window_kind = TRUNCATE_INT(header->input_samples[1][0], -1); // NaN: no window
    unit->overlap_buffer = nullptr;
    unit->inverse_frame = nullptr;
    if (!DWTBase_Ctor(&b, 2, 3)) {
        header->calc_function = ft->clear_unit_outputs;
        return;
    }
    HostWorld *world = header->world;
    const size_t bytes = static_cast<size_t>(b.frame_size) * sizeof(float);
    unit->overlap_buffer = static_cast<float *>(ft->rt_alloc(world, bytes));
    if (unit->overlap_buffer) std::memset(unit->overlap_buffer, 0, bytes);
    b.pos = 0;
    b.samples_per_call = header->calc_rate == NV_RATE_AUDIO ? world->block_size : 1;
    unit->inverse_frame = static_cast<float *>(ft->rt_alloc(world, bytes));
    if (!unit->overlap_buffer || !unit->inverse_frame) {
        ft->print_message("IDWT_Ctor error: not enough real-time memory for buffer %i.\n",
                          static_cast<int>(b.buf_num));
        release_own(unit);
        DWTBase_Dtor(&b);
        header->calc_function = ft->clear_unit_outputs;
        return;
    }
    header->calc_function = IDWT_next;
}

void IDWT_next(UnitHeader *header, int) NV_NONBLOCKING {
    IDWT *unit = reinterpret_cast<IDWT *>(header);
    DWTBase &b = unit->base;
    int p = b.pos;
    // NaN fails the comparison: no frame.
    if (header->input_samples[0][0] >= 0.0f && add_frame(unit, p)) p = 0;
    if (p < b.frame_size) {
        std::memcpy(header->output_samples[0], unit->overlap_buffer + p,
                    static_cast<size_t>(b.samples_per_call) * sizeof(float));
        p += b.samples_per_call;
    } else {
        ft->clear_unit_outputs(header, b.samples_per_call);
    }
    b.pos = p;
}

void IDWT_Dtor(UnitHeader *header) {
    IDWT *unit = reinterpret_cast<IDWT *>(header);
    release_own(unit);
    DWTBase_Dtor(&unit->base);
}

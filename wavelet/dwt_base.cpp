/*
 * Sets up and tears down the state that DWT and IDWT have in common. Set-up turns input 0 into a
 * buffer, takes the transform length from it, checks the frame size, then acquires the transform
 * array, wavelet, workspace and window in that order. Refusals before the first allocation just
 * return 0, since nothing is held yet; a failed allocation goes through the same release routine
 * as the destructor.
 */
#include "dwt_base.h"

#include "common/truncate.h"

namespace wavelet {
// Must be set before a constructor runs: the allocations and messages here go through it.
InterfaceTable *ft = nullptr;
}

using wavelet::ft;

const int g_bsplinek[11] = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};

namespace {

struct WaveletChoice {
    const gsl_wavelet_type *type;
    size_t member;
};

// Wavelet kinds:   0..8 Daubechies 4..20     9..17 centred Daubechies 4..20
//                  18 Haar   19 centred Haar
//                  20..30 B-spline g_bsplinek[kind-20]   31..41 centred.
// Kinds outside 0..41 (and NaN) select kind 0.
WaveletChoice choose_wavelet(int kind) {
    if (kind < 0 || kind > 41) kind = 0;
    if (kind <= 8) return {gsl_wavelet_daubechies, static_cast<size_t>(4 + 2 * kind)};
    // Each step of kind adds 2 to the member: kind 9 gives 4, kind 17 gives 4 + 2 * 8 = 20.
    if (kind <= 17) return {gsl_wavelet_daubechies_centered, static_cast<size_t>(4 + 2 * (kind - 9))};
    if (kind == 18) return {gsl_wavelet_haar, 2};
    if (kind == 19) return {gsl_wavelet_haar_centered, 2};
    if (kind <= 30) return {gsl_wavelet_bspline, static_cast<size_t>(g_bsplinek[kind - 20])};
    return {gsl_wavelet_bspline_centered, static_cast<size_t>(g_bsplinek[kind - 31])};
}

float input0(const DWTBase *unit, int index) { return unit->header.input_samples[index][0]; }

// Construction-time lookup: globals first, then locals up to and including
// the graph's local_buffer_limit. NULL when the number names no buffer.
SoundBuffer *lookup_buffer(DWTBase *unit, int32_t n) {
    HostWorld *world = unit->header.world;
    if (n >= 0 && static_cast<uint32_t>(n) < world->num_buffers) return &world->buffers[n];
    // Subtracted in 64 bits so that a negative n stays negative and is refused instead of wrapping
    // to a large index. With 1024 global buffers, n = 1026 gives local 2.
    const int64_t local = static_cast<int64_t>(n) - static_cast<int64_t>(world->num_buffers);
    const HostGraph *graph = unit->header.parent;
    if (graph && local >= 0 && local <= graph->local_buffer_limit) return &graph->local_buffers[local];
    return nullptr;
}

// Clearing the pointers makes a second call harmless: DWT_Ctor tears the base down when its own
// allocation fails, and DWT_Dtor calls the teardown too.
void release_all(DWTBase *unit) {
    HostWorld *world = unit->header.world;
    if (unit->transform_data) ft->rt_free(world, unit->transform_data);
    gsl_wavelet_free2(unit, unit->wavelet);
    gsl_wavelet_workspace_free2(unit, unit->workspace);
    if (unit->window) ft->rt_free(world, unit->window);
    unit->transform_data = nullptr;
    unit->wavelet = nullptr;
    unit->workspace = nullptr;
    unit->window = nullptr;
}

} // namespace

int DWTBase_Ctor(DWTBase *unit, int frame_size_input, int wavelet_kind_input) {
    // The state record comes uninitialised from the host; the teardown must
    // be able to tell what was acquired, whatever happens below.
    unit->transform_data = nullptr;
    unit->wavelet = nullptr;
    unit->workspace = nullptr;
    unit->window = nullptr;

    HostWorld *world = unit->header.world;
    const int32_t n = TRUNCATE_INT(input0(unit, 0), -1); // NaN names no buffer
    SoundBuffer *buffer = lookup_buffer(unit, n);
    if (!buffer) {
        if (world->verbosity >= 0) ft->print_message("DWTBase_Ctor error: invalid buffer number: %i.\n", n);
        return 0;
    }
    if (!buffer->sample_data) {
        if (world->verbosity >= 0) ft->print_message("DWTBase_Ctor error: Buffer %i not initialised.\n", n);
        return 0;
    }
    unit->buf = buffer;
    unit->buf_num = static_cast<uint32_t>(n);
    // Fixed from here on, because the array and workspace are sized by it. The units compare the
    // buffer's current length with it before each transform.
    unit->transform_size = buffer->sample_count;

    int frame_size = TRUNCATE_INT(input0(unit, frame_size_input), 0);
    // A frame size of 0, a negative one or one longer than the buffer means the whole buffer, so
    // the frame never exceeds the transform array.
    if (frame_size < 1 || frame_size > unit->transform_size) frame_size = unit->transform_size;
    unit->frame_size = frame_size;

    if (!ISPOWEROFTWO(unit->transform_size)) {
        ft->print_message("DWTBase_Ctor error: buffer size (%i) not a power of two.\n", unit->transform_size);
        return 0;
    }
    if (!ISPOWEROFTWO(frame_size)) {
        ft->print_message("DWTBase_Ctor error: audio frame size (%i) not a power of two.\n", frame_size);
        return 0;
    }
    // This also stops an empty buffer: its frame size becomes 0, which passes both power-of-two
    // checks but is below 8.
    if (frame_size < 8 || frame_size % world->block_size != 0) {
        ft->print_message("DWTBase_Ctor error: audio frame size (%i) not a multiple of the block size (%i).\n",
                          frame_size, world->block_size);
        return 0;
    }
    unit->pos = 0;

    const size_t length = static_cast<size_t>(unit->transform_size);
    unit->transform_data = static_cast<double *>(ft->rt_alloc(world, length * sizeof(double)));
    const WaveletChoice choice = choose_wavelet(TRUNCATE_INT(input0(unit, wavelet_kind_input), 0));
    // Each step runs only if the one before succeeded, so a non-null workspace proves that the
    // array and the wavelet exist too. The completeness test below relies on this.
    if (unit->transform_data) unit->wavelet = gsl_wavelet_alloc2(unit, choice.type, choice.member);
    if (unit->wavelet) unit->workspace = gsl_wavelet_workspace_alloc2(unit, length);
    if (unit->workspace && unit->window_kind != -1)
        unit->window = wavelets_create_window(unit, unit->window_kind, frame_size);
    const bool complete = unit->workspace && (unit->window_kind == -1 || unit->window);
    if (!complete) {
        // Refused like the size checks, and holding nothing afterwards.
        release_all(unit);
        ft->print_message("DWTBase_Ctor error: not enough real-time memory for buffer %i.\n", n);
        return 0;
    }

    unit->header.output_samples[0][0] = input0(unit, 0);
    return 1;
}

void DWTBase_Dtor(DWTBase *unit) { release_all(unit); }

// The state, set-up and teardown that the analysis unit (DWT) and the
// resynthesis unit (IDWT) share.
#pragma once

#include "norvane_host.h"

#include <gsl/gsl_wavelet.h>

#include <cstdint>

namespace wavelet {
// The host's table, kept by `load` for the wavelet side.
extern InterfaceTable *ft;
} // namespace wavelet

struct DWTBase {
    UnitHeader header;
    SoundBuffer *buf;       // buffer resolved at set-up; the host owns it
    int pos;                // DWT: samples collected; IDWT: samples played
    int transform_size;     // buffer sample_count at set-up, a power of two
    int frame_size;         // audio frame: power of two, >= 8, multiple of block
    uint32_t buf_num;
    int hop_size;           // DWT only
    int shift_size;         // DWT only: frame_size - hop_size
    int window_kind;        // -1 none, 0 sine, 1 Hann; set before the set-up
    int samples_per_call;
    double *transform_data; // transform_size doubles, transformed in place
    gsl_wavelet *wavelet;
    gsl_wavelet_workspace *workspace;
    float *window;          // frame_size floats; NULL when window_kind is -1
};

// Module-wide table of the B-spline members selected by wavelet kinds
// 20..30 and 31..41.
extern const int g_bsplinek[11];

// Zero counts as a power of two. Computed unsigned so that no int overflows.
inline bool ISPOWEROFTWO(int n) {
    const uint32_t u = static_cast<uint32_t>(n);
    return (u & (u - 1u)) == 0;
}

// Resolves the buffer from input 0, validates the sizes, picks the wavelet
// and allocates the transform's memory and window. Returns 1 when set up, 0
// when refused (a message says why); a refused set-up holds no memory.
// [construction]
int DWTBase_Ctor(DWTBase *unit, int frame_size_input, int wavelet_kind_input);
// Releases what the set-up acquired; nothing after a refusal. [construction]
void DWTBase_Dtor(DWTBase *unit);

// `n` floats from the pool holding the window of `kind`, or NULL when the
// pool cannot serve. [construction]
float *wavelets_create_window(DWTBase *unit, int kind, int n);

// GSL's records built from the host's pool instead of the system heap.
gsl_wavelet *gsl_wavelet_alloc2(DWTBase *unit, const gsl_wavelet_type *type, size_t member);
void gsl_wavelet_free2(DWTBase *unit, gsl_wavelet *w);
gsl_wavelet_workspace *gsl_wavelet_workspace_alloc2(DWTBase *unit, size_t n);
void gsl_wavelet_workspace_free2(DWTBase *unit, gsl_wavelet_workspace *work);

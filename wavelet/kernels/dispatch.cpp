// Which transform runs: chosen once at load from the processor's features
// and NORVANE_TRANSFORM, then read on the audio thread without a lock (the
// choice never changes while units exist).
#include "kernels.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Adapts GSL's strided call to the table's signature with a stride of 1. GSL's status is dropped
// here, so the caller must pass an n that is a power of two and a workspace of at least n.
void gsl_forward(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
    gsl_wavelet_transform_forward(w, data, 1, n, work);
}

void gsl_inverse(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
    gsl_wavelet_transform_inverse(w, data, 1, n, work);
}

// Rows are indexed by the NV_TRANSFORM_ levels and must stay in step with frame_levels. The null
// rows are never handed out, because processor_has refuses those levels in such a build.
const WaveletKernels all_levels[NV_TRANSFORM_LEVELS] = {
    {"gsl", gsl_forward, gsl_inverse},
#ifdef NV_WAVELET_KERNELS
    {"sse2", wavelets_forward_sse2, wavelets_inverse_sse2},
    {"avx2", wavelets_forward_avx2, wavelets_inverse_avx2},
    {"avx512", wavelets_forward_avx512, wavelets_inverse_avx512},
#else
    {"sse2", nullptr, nullptr},
    {"avx2", nullptr, nullptr},
    {"avx512", nullptr, nullptr},
#endif
};

// The frames' kernels of each level, and the frames each takes in one
// group.
struct FrameKernels {
    WaveletFramesFunc transform;
    size_t lanes;
};

// One index serves both tables, so the order matches all_levels. Without the vector kernels every
// row falls back to GSL, one frame at a time.
const FrameKernels frame_levels[NV_TRANSFORM_LEVELS] = {
    {wavelets_frames_by_gsl, 1},
#ifdef NV_WAVELET_KERNELS
    {wavelets_frames_sse2, 2},
    {wavelets_frames_avx2, 4},
    {wavelets_frames_avx512, 8},
#else
    {wavelets_frames_by_gsl, 1},
    {wavelets_frames_by_gsl, 1},
    {wavelets_frames_by_gsl, 1},
#endif
};

bool processor_has(int level) {
#ifdef NV_WAVELET_KERNELS
    switch (level) {
    case NV_TRANSFORM_GSL:
    case NV_TRANSFORM_SSE2: return true;
    case NV_TRANSFORM_AVX2: return __builtin_cpu_supports("avx2");
    case NV_TRANSFORM_AVX512: return __builtin_cpu_supports("avx512f");
    default: return false;
    }
#else
    return level == NV_TRANSFORM_GSL;
#endif
}

// GSL's until load has chosen: a transform called before then still gives
// GSL's result.
int chosen = NV_TRANSFORM_GSL;

// The level of a table wavelets_kernels gave, or the chosen one for NULL.
int level_of(const WaveletKernels *kernels) {
    // The subtraction holds only for a pointer into all_levels itself, such as wavelets_kernels
    // returns: &all_levels[2] gives 2, while a copied row would give a meaningless index.
    if (!kernels) return chosen;
    return static_cast<int>(kernels - all_levels);
}

} // namespace

const WaveletKernels *wavelets_kernels(int level) {
    if (level < 0 || level >= NV_TRANSFORM_LEVELS || !processor_has(level)) return nullptr;
    return &all_levels[level];
}

int wavelets_widest_level(void) {
    // Counts down so that the widest usable level wins; level 0 needs no test because it is the
    // fallback.
    for (int level = NV_TRANSFORM_LEVELS - 1; level > 0; --level)
        if (wavelets_kernels(level)) return level;
    return NV_TRANSFORM_GSL;
}

int wavelets_level_for(const char *name) {
    // An unset or empty name means the widest level. A known name the processor cannot run gives
    // -1, just as an unknown one does.
    if (!name || !*name) return wavelets_widest_level();
    for (int level = 0; level < NV_TRANSFORM_LEVELS; ++level)
        if (strcmp(name, all_levels[level].name) == 0) return wavelets_kernels(level) ? level : -1;
    return -1;
}

void wavelets_choose_transform(int (*report)(const char *format, ...)) {
    const char *name = getenv("NORVANE_TRANSFORM");
    int level = wavelets_level_for(name);
    // name cannot be null here, since a null name always yields a valid level.
    if (level < 0) {
        level = wavelets_widest_level();
        if (report)
            report("NORVANE_TRANSFORM=%s: not a transform this build and processor have (gsl, sse2, avx2, avx512); "
                   "using %s.\n",
                   name, all_levels[level].name);
    }
    // A plain write without synchronization, so it has to come before any thread runs a transform.
    chosen = level;
}

void wavelets_forward(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
    all_levels[chosen].forward(w, data, n, work);
}

void wavelets_inverse(const gsl_wavelet *w, double *data, size_t n, gsl_wavelet_workspace *work) NV_NONBLOCKING {
    all_levels[chosen].inverse(w, data, n, work);
}

void wavelets_frames_by_gsl(const gsl_wavelet *w, double *const *frames, size_t n, size_t count,
                            gsl_wavelet_direction direction, double *scratch) NV_NONBLOCKING {
    // A workspace record on the stack around the caller's n doubles, so nothing is allocated on
    // the audio thread.
    gsl_wavelet_workspace work = {scratch, n};
    for (size_t f = 0; f < count; ++f) {
        if (direction == gsl_wavelet_forward)
            gsl_wavelet_transform_forward(w, frames[f], 1, n, &work);
        else
            gsl_wavelet_transform_inverse(w, frames[f], 1, n, &work);
    }
}

size_t wavelets_frames_scratch(const WaveletKernels *kernels, size_t n) {
    const FrameKernels &k = frame_levels[level_of(kernels)];
    // lanes.h draws the layout.
    return k.lanes > 1 ? (n + n / 2 + 16) * k.lanes + 8 : n;
}

// scratch must be sized by wavelets_frames_scratch for the same kernels and n, as the lane count
// differs between levels.
void wavelets_transform_frames(const WaveletKernels *kernels, const gsl_wavelet *w, double *const *frames,
                               size_t n, size_t count, gsl_wavelet_direction direction,
                               double *scratch) NV_NONBLOCKING {
    frame_levels[level_of(kernels)].transform(w, frames, n, count, direction, scratch);
}

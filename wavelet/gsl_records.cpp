/*
 * Builds GSL's wavelet and workspace records in the host's real-time pool, so that GSL's transform
 * can use them. They must go back through the matching functions here, not GSL's own free calls,
 * which would hand pool memory to the system heap.
 */
#include "dwt_base.h"

#include <gsl/gsl_errno.h>

gsl_wavelet *gsl_wavelet_alloc2(DWTBase *unit, const gsl_wavelet_type *type, size_t member) {
    gsl_wavelet *w = static_cast<gsl_wavelet *>(
        wavelet::ft->rt_alloc(unit->header.world, sizeof(gsl_wavelet)));
    if (!w) return nullptr;
    w->type = type;
    // Points the record at the filter coefficients and sets their count and offset; a member the
    // family does not offer fails here.
    if (type->init(&w->h1, &w->g1, &w->h2, &w->g2, &w->nc, &w->offset, member) != GSL_SUCCESS) {
        wavelet::ft->rt_free(unit->header.world, w);
        return nullptr;
    }
    return w;
}

// The filter tables are GSL's constant data: only the record goes back.
void gsl_wavelet_free2(DWTBase *unit, gsl_wavelet *w) {
    if (w) wavelet::ft->rt_free(unit->header.world, w);
}

gsl_wavelet_workspace *gsl_wavelet_workspace_alloc2(DWTBase *unit, size_t n) {
    HostWorld *world = unit->header.world;
    gsl_wavelet_workspace *work = static_cast<gsl_wavelet_workspace *>(
        wavelet::ft->rt_alloc(world, sizeof(gsl_wavelet_workspace)));
    if (!work) return nullptr;
    work->n = n;
    work->scratch = static_cast<double *>(wavelet::ft->rt_alloc(world, n * sizeof(double)));
    if (!work->scratch) {
        wavelet::ft->rt_free(world, work);
        return nullptr;
    }
    return work;
}

void gsl_wavelet_workspace_free2(DWTBase *unit, gsl_wavelet_workspace *work) {
    if (!work) return;
    // The scratch array goes first, as its pointer is read from the record.
    wavelet::ft->rt_free(unit->header.world, work->scratch);
    wavelet::ft->rt_free(unit->header.world, work);
}

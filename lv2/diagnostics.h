/*
 * A private extension of the bundle's plug-ins, for test hosts: what the
 * real-time pools of an instance's engines hold, and what the units left in
 * them when their graphs were torn down. A host gets it with
 * extension_data(NORVANE_LV2_DIAGNOSTICS_URI); ordinary hosts never ask.
 */
#ifndef NORVANE_LV2_DIAGNOSTICS_H
#define NORVANE_LV2_DIAGNOSTICS_H

#include <lv2/core/lv2.h>

#include <stddef.h>
#include <stdint.h>

#define NORVANE_LV2_DIAGNOSTICS_URI "http://norvane.org/plugins/ns#diagnostics"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NorvaneLv2Diagnostics {
    /* [any thread, not during run()] Blocks live in the pools of the
     * instance's engines. */
    size_t (*pool_blocks_in_use)(LV2_Handle instance);
    /* [any thread, not during run()] Engines swapped in by a rebuild. */
    uint32_t (*rebuilds)(LV2_Handle instance);
    /* [any thread] Engines torn down in this process so far, and the pool
     * blocks their units had not returned when they were (0 when every
     * unit frees what it took). */
    size_t (*engines_torn_down)(void);
    size_t (*pool_blocks_left)(void);
} NorvaneLv2Diagnostics;

#ifdef __cplusplus
}
#endif

#endif

// WT_Transient: keeps only the detail coefficients on strong paths through
// the tree of scale levels.
//
// The detail coefficients form a binary tree: index k has the children 2k
// and 2k + 1 on the next finer level. A path runs from level 1 (index 2 or
// 3) down to the finest level F, one child per level:
//
//   level 1           2               3          |
//                   /   \           /   \        |
//   level 2        4     5         6     7       |
//                 / \   / \       / \   / \      |
//   level 3      8   9 10 11    12 13 14 15      | F = 3 for 16 coefficients
//
// Index 1 (level 0) lies above every path and the walk never reads it; the
// sums start from 0. A path whose magnitudes sum to at least the path
// threshold is a candidate; it is marked from level 1 down to the
// coefficient on it nearest the leaf whose own magnitude reaches the end
// threshold (the leaf included), or not at all when there is none.
//
// Inputs: 0 chain; 1 path threshold; 2 end threshold; 3 mask output,
// truncated toward zero: 0 keeps the marked coefficients and zeroes every
// other one, anything else (NaN and values beyond the int range included)
// writes the mask (1 marked, 0 not) over the frame. Indices 0 and 1 are
// never marked.
#pragma once

#include "norvane_host.h"

#include <cmath>
#include <cstdint>

// Search states of `level_states`.
enum : int32_t {
    WT_TRANSIENT_UNVISITED = 0, // not gone below yet (always so on the finest level)
    WT_TRANSIENT_DESCENDED = 1, // gone below; comes back once both children are done
    WT_TRANSIENT_FLAGGED = 2,   // a too-weak candidate below: test this coefficient instead
};

struct WT_Transient {
    UnitHeader header;
    int32_t level_count;  // levels of the first frame (at least 2)
    float **level_starts; // level_count entries: &data[2^j]; NULL until set up
    float *path_sums;     // level_count: entry j, the path's sum over levels 1 .. j-1
    int32_t *level_states;// level_count: search state of the path's coefficient on level j
    int32_t *branches;    // level_count: child taken on level j (0: 2k, 1: 2k+1)
    float *mask;          // stored_count entries: 1 where a marked path passes
    int32_t stored_count; // sample count of the first frame; frames of another count pass
};

void WT_Transient_Ctor(UnitHeader *unit);
void WT_Transient_Dtor(UnitHeader *unit);

// One depth-first walk over every path of the frame that `level_starts`
// points into, marking `mask`. Expects `mask`, `level_states` and
// `branches` cleared. Iterative: the current path lives in `branches`
// (entries 1 .. d), its index k in a running variable (k_j = 2 k_(j-1) +
// branches[j]). Returns the iterations made, 3 * 2^F - 4 for F >= 1: each
// inner coefficient is met going down and coming back, each leaf once.
inline int WT_Transient_walk(WT_Transient *unit, float path_threshold, float end_threshold) NV_NONBLOCKING {
    float *const *level = unit->level_starts;
    float *sums = unit->path_sums;
    int32_t *states = unit->level_states;
    int32_t *branches = unit->branches;
    float *mask = unit->mask;
    const int finest = unit->level_count - 1;

    int iterations = 0;
    int d = 1;
    int k = 2; // index of the current path's coefficient on level d
    sums[1] = 0.0f;
    while (branches[1] < 2) {
        ++iterations;
        const int32_t branch = branches[d];
        int32_t state = states[d];
        const float magnitude = std::fabs(level[d][k - (1 << d)]);

        if (d == finest) {
            // A leaf: a candidate when its whole path reaches the threshold.
            if (sums[finest] + magnitude >= path_threshold) state = WT_TRANSIENT_FLAGGED;
        } else if (state == WT_TRANSIENT_UNVISITED) {
            sums[d + 1] = sums[d] + magnitude;
            states[d] = WT_TRANSIENT_DESCENDED;
            ++d;
            k *= 2;
            continue;
        }

        if (state == WT_TRANSIENT_FLAGGED) {
            if (magnitude >= end_threshold) {
                for (int index = k; index > 1; index >>= 1) mask[index] = 1.0f;
            } else {
                // On level 1 this lands on level 0, which is never read: the
                // climb ends there with nothing marked.
                states[d - 1] = WT_TRANSIENT_FLAGGED;
            }
        }

        // On to the sibling, or back up once both children are done. The
        // levels below d are already clear, so clearing d restores the
        // invariant that every level finer than the current one is 0.
        states[d] = WT_TRANSIENT_UNVISITED;
        branches[d] = branch + 1;
        if (branches[d] < 2) {
            ++k;
        } else if (d > 1) {
            branches[d] = 0;
            --d;
            k >>= 1;
        }
    }
    return iterations;
}

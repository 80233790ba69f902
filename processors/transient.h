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
    WT_TRANSIENT_UNVISITED = 0, // not gone below yet (always so on the two finest levels)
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

// Marks the path from level 1 down to `index`. Every mark runs up to level
// 1, so a coefficient already marked has its whole path above it marked too
// and the climb can stop there.
inline void WT_Transient_mark(float *mask, int index) NV_NONBLOCKING {
    for (; index > 1 && mask[index] == 0.0f; index >>= 1) mask[index] = 1.0f;
}

// The two leaves below coefficient k of level F - 1, `sum` being their
// path's sum down to and including k. A candidate leaf that reaches the end
// threshold is marked with its path; the result says whether a weaker
// candidate flags k. `coefficients` is the frame (coefficient i at index i).
inline bool WT_Transient_leaves(float *mask, const float *coefficients, int k, float sum, float path_threshold,
                                float end_threshold) NV_NONBLOCKING {
    bool flagged = false;
    for (int leaf = 2 * k; leaf <= 2 * k + 1; ++leaf) {
        const float magnitude = std::fabs(coefficients[leaf]);
        if (sum + magnitude >= path_threshold) {
            if (magnitude >= end_threshold)
                WT_Transient_mark(mask, leaf);
            else
                flagged = true;
        }
    }
    return flagged;
}

// One depth-first walk over every path of the frame that `level_starts`
// points into, marking `mask`. Expects `mask`, `level_states` and
// `branches` cleared. Iterative: the current path lives in `branches`
// (entries 1 .. d), its index k in a running variable (k_j = 2 k_(j-1) +
// branches[j]).
//
// The walk goes down to level F - 1 and tests each coefficient's two leaves
// there and then, instead of stepping down to each leaf and back: the same
// sums and tests in the same order, in half the iterations. Returns
// the iterations made, 3 * 2^(F-1) - 4 for F >= 2 (each coefficient of
// levels 1 .. F - 2 is met going down and coming back, each one of level
// F - 1 once) and 1 for F = 1, where the two leaves hang below index 1.
inline int WT_Transient_walk(WT_Transient *unit, float path_threshold, float end_threshold) NV_NONBLOCKING {
    const float *coefficients = unit->level_starts[0] - 1;
    float *sums = unit->path_sums;
    int32_t *states = unit->level_states;
    int32_t *branches = unit->branches;
    float *mask = unit->mask;
    const int finest = unit->level_count - 1;
    if (finest == 1) {
        // Level 0 lies above every path: its flag goes nowhere.
        WT_Transient_leaves(mask, coefficients, 1, 0.0f, path_threshold, end_threshold);
        return 1;
    }
    const int above_leaves = finest - 1;

    int iterations = 0;
    int d = 1;
    int k = 2; // index of the current path's coefficient on level d
    sums[1] = 0.0f;
    while (branches[1] < 2) {
        ++iterations;
        const int32_t branch = branches[d];
        int32_t state = states[d];
        const float magnitude = std::fabs(coefficients[k]);

        if (d == above_leaves) {
            if (WT_Transient_leaves(mask, coefficients, k, sums[d] + magnitude, path_threshold, end_threshold))
                state = WT_TRANSIENT_FLAGGED;
        } else if (state == WT_TRANSIENT_UNVISITED) {
            sums[d + 1] = sums[d] + magnitude;
            states[d] = WT_TRANSIENT_DESCENDED;
            ++d;
            k *= 2;
            continue;
        }

        if (state == WT_TRANSIENT_FLAGGED) {
            if (magnitude >= end_threshold) {
                WT_Transient_mark(mask, k);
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

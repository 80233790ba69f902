/*
 * Gives each thread its own running tally, so counting needs no lock.
 */
#include "tools/graph/work_counts.h"

namespace norvane {

WorkCounts &work_counts() {
    thread_local WorkCounts counts;
    return counts;
}

} // namespace norvane

// Work done on the calling thread by the steps whose cost a hostile input
// could inflate: names compared for suggestions, unit ids looked up. Tests
// bound that cost by counting it, since timing it would depend on the
// machine.
#pragma once

#include <cstdint>

namespace norvane {

struct WorkCounts {
    std::uint64_t edit_cells = 0;     // cells of edit-distance tables filled
    std::uint64_t id_comparisons = 0; // unit ids compared while looking units up
};

WorkCounts &work_counts();

} // namespace norvane

// The memory a graph asks for before any of it is allocated: a graph file
// of a few lines can declare buffers of many gigabytes, and its units take
// several times their buffers' size from the real-time pool; allocating it
// all would end in the system's out-of-memory handling rather than a
// message.
#pragma once

#include "tools/graph/graph_design.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

// One thing a run allocates, as a refusal names it.
struct MemoryItem {
    std::string what; // "buffer 0, of 16777216 frames", "unit \"a\" (DWT), in the real-time pool"
    std::uint64_t bytes = 0;
};

// What one built copy of the graph allocates: each buffer, and each unit's
// arrays in the real-time pool (the analysis and resynthesis set-ups about
// 24 and 28 bytes a coefficient, the units that keep a frame 4), with the
// pool no smaller than its default size.
std::vector<MemoryItem> memory_items(const GraphDesign &graph);

// The real-time pool the units of `graph` take once built, at most.
std::uint64_t units_pool_bytes(const GraphDesign &graph);

// Bytes `copies` built copies of the graph take (a graph run once per
// channel is built once per channel).
std::uint64_t graph_memory_bytes(const GraphDesign &graph, int copies = 1);

// The limit when none is given: a quarter of the machine's memory, and no
// more than 2 GiB.
std::uint64_t default_memory_limit();

// Throws InputError naming the buffers and the largest item when `copies`
// copies of the graph ask for more than `limit` bytes (0:
// default_memory_limit()).
void check_graph_memory(const GraphDesign &graph, std::uint64_t limit, int copies = 1);

// "1.5 GiB", "64 MiB", "512 bytes"
std::string memory_text(std::uint64_t bytes);

} // namespace norvane

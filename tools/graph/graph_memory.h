// The memory a graph asks for before any of it is allocated: a graph file
// of a few lines can declare buffers of many gigabytes, and allocating them
// would end in the system's out-of-memory handling rather than a message.
#pragma once

#include "tools/graph/graph_design.h"

#include <cstdint>
#include <string>

namespace norvane {

// Bytes the graph's buffers and the real-time pool of its world take once
// built.
std::uint64_t graph_memory_bytes(const GraphDesign &graph);

// The limit when none is given: a quarter of the machine's memory, and no
// more than 2 GiB.
std::uint64_t default_memory_limit();

// Throws InputError naming the buffers when the graph asks for more than
// `limit` bytes (0: default_memory_limit()).
void check_graph_memory(const GraphDesign &graph, std::uint64_t limit);

// "1.5 GiB", "64 MiB", "512 bytes"
std::string memory_text(std::uint64_t bytes);

} // namespace norvane

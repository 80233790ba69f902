#include "tools/graph/graph_memory.h"

#include "engine/rt_pool.h"
#include "tools/graph/chain_sources.h"
#include "tools/graph/input_error.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace norvane {

namespace {

std::uint64_t buffer_bytes(int frames) { return static_cast<std::uint64_t>(std::max(frames, 0)) * sizeof(float); }

// Pool bytes a unit takes for frames of `coefficients`: the arrays its
// constructor or first frame allocates, and room for the blocks' headers
// and small records.
std::uint64_t unit_pool_bytes(const std::string &name, int coefficients) {
    const std::uint64_t n = static_cast<std::uint64_t>(std::max(coefficients, 0));
    constexpr std::uint64_t records = 1024;
    // DWT: transform and workspace (doubles), window and collector (floats).
    if (name == "DWT") return 24 * n + records;
    // IDWT: transform and workspace, window, overlap and inverse frame.
    if (name == "IDWT") return 28 * n + records;
    if (name == "WT_Freeze" || name == "WT_Onset" || name == "WT_Transient") return 4 * n + records;
    return 0;
}

// "200 buffers (the largest, buffer 3, of 16777216 frames)"
std::string buffers_text(const GraphDesign &graph) {
    const std::size_t count = graph.buffers.size() + graph.local_buffers.size();
    int largest = -1;
    int frames = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int these = buffer_frames(graph, static_cast<int>(i));
        if (these > frames) {
            frames = these;
            largest = static_cast<int>(i);
        }
    }
    std::string text = std::to_string(count) + (count == 1 ? " buffer" : " buffers");
    if (largest >= 0)
        text += std::string(count == 1 ? " (" : " (the largest, ") + "buffer " + std::to_string(largest) + ", of " +
                std::to_string(frames) + " frames)";
    return text;
}

std::vector<MemoryItem> unit_items(const GraphDesign &graph) {
    const std::vector<int> sources = chain_sources(graph);
    const int largest = largest_buffer_frames(graph);
    std::vector<MemoryItem> items;
    for (std::size_t i = 0; i < graph.units.size(); ++i) {
        const UnitDesign &unit = graph.units[i];
        const int coefficients = sources[i] >= 0 ? frame_coefficients(graph, static_cast<std::size_t>(sources[i])) : largest;
        const std::uint64_t bytes = unit_pool_bytes(unit.unit, coefficients);
        if (bytes > 0) items.push_back({"unit \"" + unit.id + "\" (" + unit.unit + "), in the real-time pool", bytes});
    }
    return items;
}

} // namespace

std::vector<MemoryItem> memory_items(const GraphDesign &graph) {
    std::vector<MemoryItem> items;
    const std::size_t count = graph.buffers.size() + graph.local_buffers.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int frames = buffer_frames(graph, static_cast<int>(i));
        items.push_back({"buffer " + std::to_string(i) + ", of " + std::to_string(frames) + " frames", buffer_bytes(frames)});
    }
    std::vector<MemoryItem> units = unit_items(graph);
    std::uint64_t pool = 0;
    for (const MemoryItem &item : units) pool += item.bytes;
    items.insert(items.end(), units.begin(), units.end());
    if (pool < RtPool::default_bytes) items.push_back({"the rest of the real-time pool", RtPool::default_bytes - pool});
    return items;
}

std::uint64_t units_pool_bytes(const GraphDesign &graph) {
    std::uint64_t bytes = 0;
    for (const MemoryItem &item : unit_items(graph)) bytes += item.bytes;
    return bytes;
}

std::uint64_t graph_memory_bytes(const GraphDesign &graph, int copies) {
    std::uint64_t bytes = 0;
    for (const MemoryItem &item : memory_items(graph)) bytes += item.bytes;
    return bytes * static_cast<std::uint64_t>(std::max(copies, 1));
}

std::uint64_t default_memory_limit() {
    constexpr std::uint64_t most = std::uint64_t{2} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return most;
    return std::min(most, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
}

void check_graph_memory(const GraphDesign &graph, std::uint64_t limit, int copies) {
    if (limit == 0) limit = default_memory_limit();
    const std::vector<MemoryItem> items = memory_items(graph);
    std::uint64_t bytes = 0;
    for (const MemoryItem &item : items) bytes += item.bytes;
    copies = std::max(copies, 1);
    bytes *= static_cast<std::uint64_t>(copies);
    if (bytes <= limit) return;
    const auto largest = std::max_element(items.begin(), items.end(),
                                          [](const MemoryItem &a, const MemoryItem &b) { return a.bytes < b.bytes; });
    const std::string runs = copies == 1 ? std::string() : " for " + std::to_string(copies) + " runs, one per channel";
    throw InputError(graph.source + ": " + buffers_text(graph) + " and the units' real-time pool need " +
                     memory_text(bytes) + runs + ", more than the limit of " + memory_text(limit) +
                     "; the largest item is " + largest->what + ", " + memory_text(largest->bytes) +
                     "; --max-memory SIZE raises the limit");
}

std::string memory_text(std::uint64_t bytes) {
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
    return text;
}

} // namespace norvane

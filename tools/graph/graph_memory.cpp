/*
 * Works out how many bytes a graph would need from its declared frame counts alone, and refuses it
 * with an InputError when that exceeds a limit. check_graph_memory() settles the limit first, then
 * compares it with the total from graph_memory_bytes(). The two text helpers serve the message, so
 * a graph that fits never reaches them from there.
 */
#include "tools/graph/graph_memory.h"

#include "engine/rt_pool.h"
#include "tools/graph/input_error.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace norvane {

namespace {

// A negative count adds nothing; cast to unsigned without the clamp, -1 would become an enormous
// size.
std::uint64_t buffer_bytes(int frames) { return static_cast<std::uint64_t>(std::max(frames, 0)) * sizeof(float); }

// "200 buffers (the largest, buffer 3, of 16777216 frames)"
std::string buffers_text(const GraphDesign &graph) {
    const std::size_t count = graph.buffers.size() + graph.local_buffers.size();
    int largest = -1;
    int frames = 0;
    // One index runs through both lists. The strict comparison names the first of equally large
    // buffers, and `largest` stays -1 when no buffer has a positive frame count, which leaves out
    // the bracketed part.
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

} // namespace

std::uint64_t graph_memory_bytes(const GraphDesign &graph) {
    std::uint64_t bytes = RtPool::default_bytes;
    for (const int frames : graph.buffers) bytes += buffer_bytes(frames);
    for (const int frames : graph.local_buffers) bytes += buffer_bytes(frames);
    return bytes;
}

std::uint64_t default_memory_limit() {
    constexpr std::uint64_t most = std::uint64_t{2} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf() gives -1 for a value it cannot tell, which must not reach the unsigned product
    // below.
    if (pages <= 0 || page_size <= 0) return most;
    // A machine with 4 GiB gets a limit of 1 GiB; from 8 GiB upwards the 2 GiB cap holds.
    return std::min(most, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
}

void check_graph_memory(const GraphDesign &graph, std::uint64_t limit) {
    if (limit == 0) limit = default_memory_limit();
    const std::uint64_t bytes = graph_memory_bytes(graph);
    if (bytes <= limit) return;
    throw InputError(graph.source + ": " + buffers_text(graph) + " and the real-time pool need " +
                     memory_text(bytes) + ", more than the limit of " + memory_text(limit) +
                     "; --max-memory SIZE raises it");
}

std::string memory_text(std::uint64_t bytes) {
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1610612736 bytes are divided three times to 1.5, giving "1.5 GiB". The bound on `unit` keeps
    // the index inside the table, so larger sizes stay in TiB.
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

/*
 * Traces each unit's input 0 back to a DWT and finds how many frames that DWT's buffer holds. One
 * forward pass is enough, because a unit copies the answer already stored for the unit that feeds
 * it. When the buffer cannot be told from the graph, the largest one stands in.
 */
#include "tools/graph/chain_sources.h"

#include <algorithm>

namespace norvane {

std::vector<int> chain_sources(const GraphDesign &graph) {
    const UnitIndex index(graph);
    std::vector<int> sources(graph.units.size(), -1);
    // A unit takes only units above it, so each source is known when asked.
    for (std::size_t i = 0; i < graph.units.size(); ++i) {
        const UnitDesign &unit = graph.units[i];
        if (unit.unit == "DWT") {
            sources[i] = static_cast<int>(i);
            continue;
        }
        if (unit.inputs.empty() || unit.inputs[0].kind != InputSource::Kind::unit) continue;
        const int from = index.position(unit.inputs[0].unit);
        // A feeding unit at or below this one is not followed, as its entry is not filled in yet;
        // the source stays -1.
        if (from >= 0 && static_cast<std::size_t>(from) < i) sources[i] = sources[static_cast<std::size_t>(from)];
    }
    return sources;
}

int largest_buffer_frames(const GraphDesign &graph) {
    int largest = 0;
    for (const int frames : graph.buffers) largest = std::max(largest, frames);
    for (const int frames : graph.local_buffers) largest = std::max(largest, frames);
    return largest;
}

// Truncates the buffer number, so 1.9 names buffer 1. A position outside the graph throws from
// at().
int frame_coefficients(const GraphDesign &graph, std::size_t position) {
    const UnitDesign &dwt = graph.units.at(position);
    if (!dwt.inputs.empty() && dwt.inputs[0].kind == InputSource::Kind::constant) {
        const float number = dwt.inputs[0].value;
        // Beyond the int range no buffer is named; the module refuses it.
        if (number >= 0.0f && number < 2147483648.0f) {
            const int frames = buffer_frames(graph, static_cast<int>(number));
            if (frames >= 0) return frames;
        }
    }
    return largest_buffer_frames(graph);
}

} // namespace norvane

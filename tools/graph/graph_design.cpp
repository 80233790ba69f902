/*
 * Looks up units by id and buffers by number in a graph design, with plain searches from the front
 * and -1 or null for no match.
 */
#include "tools/graph/graph_design.h"
#include "tools/graph/shown_name.h"

namespace norvane {

// The pointer leads into `units`, so adding or removing units can leave it dangling.
const UnitDesign *GraphDesign::find(const std::string &id) const {
    const int at = position(id);
    return at < 0 ? nullptr : &units[static_cast<std::size_t>(at)];
}

// The first match wins if an id is repeated.
int GraphDesign::position(const std::string &id) const {
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i].id == id) return static_cast<int>(i);
    return -1;
}

std::string GraphDesign::where(const UnitDesign &unit) const {
    return source + ": unit \"" + shown_name(unit.id) + "\" (" + shown_name(unit.unit) + ")";
}

int buffer_frames(const GraphDesign &graph, int number) {
    if (number < 0) return -1;
    const auto n = static_cast<std::size_t>(number);
    if (n < graph.buffers.size()) return graph.buffers[n];
    // Local buffers carry on the numbering: with two global buffers, number 2 is the first local
    // one.
    const std::size_t local = n - graph.buffers.size();
    if (local < graph.local_buffers.size()) return graph.local_buffers[local];
    return -1;
}

} // namespace norvane

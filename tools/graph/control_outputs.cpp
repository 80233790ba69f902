/*
 * Reports each output whose unit is not a sink running at audio rate, and skips output ids that
 * name no unit.
 */
#include "tools/graph/control_outputs.h"

#include "tools/graph/unit_catalog.h"

namespace norvane {

std::vector<std::string> control_output_messages(const GraphDesign &graph) {
    std::vector<std::string> messages;
    for (const std::string &id : graph.outputs) {
        const UnitDesign *unit = graph.find(id);
        if (!unit) continue;
        // This is null for a unit the catalogue does not know; such an output counts as a control
        // signal too.
        const UnitInfo *info = find_unit_info(unit->unit);
        const bool audio = info && info->role == ChainRole::sink && unit->rate == Rate::audio;
        if (audio) continue;
        const std::string what = info && info->role == ChainRole::sink ? " at control rate" : "";
        messages.push_back(graph.source + ": output \"" + id + "\" is a control signal (" + unit->unit + what +
                           " gives one value a block), not audio");
    }
    return messages;
}

} // namespace norvane

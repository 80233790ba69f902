/*
 * Turns the names in a control message into checked graph positions and builds the change to be
 * queued for the audio thread. A caller resolves the unit id first, then the input within that
 * unit, and hands both to make_change, which tests that the input can change live and that the
 * value is in range. The functions read only the design and the unit catalogue, so a refusal
 * leaves the running graph as it was.
 */
#include "control_targets.h"

#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace norvane::live {

namespace {

const UnitInfo &info_of(const GraphDesign &graph, std::size_t unit) {
    const UnitInfo *info = find_unit_info(graph.units.at(unit).unit);
    // check_graph has refused any unit the catalogue does not describe.
    if (!info) throw ControlError(unit_name(graph, unit) + " is not described by the unit catalogue");
    return *info;
}

// A small graph's ids are all listed; a larger one's only the few nearest
// to `id`, so that an error reply does not grow with the graph.
constexpr std::size_t all_ids_up_to = 8;
constexpr std::size_t nearest_listed = 3;

// Up to 8 units, `id` plays no part and the ids come in graph order. With 9, the text gives the
// count and then the ids that nearest() picks.
std::string ids_text(const GraphDesign &graph, std::string_view id) {
    std::vector<std::string> ids;
    for (const UnitDesign &unit : graph.units) ids.push_back(unit.id);
    const bool all = ids.size() <= all_ids_up_to;
    std::string list;
    for (const std::string &near : all ? ids : nearest(id, ids, nearest_listed))
        list += (list.empty() ? "" : ", ") + near;
    if (all) return "its units are " + list;
    return "it has " + std::to_string(ids.size()) + " units, the nearest " + list;
}

std::string range_text(const UnitInfo &info) {
    // The empty case needs its own text because size() is unsigned: size() - 1 would wrap to a
    // huge number. Three inputs give "inputs 0 to 2".
    return info.inputs.empty() ? std::string("no inputs")
                               : "inputs 0 to " + std::to_string(info.inputs.size() - 1) + " (" +
                                     input_labels(info) + ")";
}

} // namespace

std::string unit_name(const GraphDesign &graph, std::size_t unit) {
    const UnitDesign &design = graph.units.at(unit);
    return "\"" + design.id + "\" (" + design.unit + ")";
}

// Unlike info_of, this does not throw for a unit the catalogue lacks: the label is left off and
// the bare "input 4" remains.
std::string input_name(const GraphDesign &graph, std::size_t unit, std::uint32_t input) {
    const UnitInfo *info = find_unit_info(graph.units.at(unit).unit);
    std::string name = "input " + std::to_string(input);
    if (info && input < info->inputs.size()) name += " (" + std::string(info->inputs[input].label) + ")";
    return name;
}

std::size_t resolve_unit(const GraphDesign &graph, std::string_view id) {
    const int at = graph.position(std::string(id));
    // A negative position means the id is unknown; the ids are gathered only then, to suggest near
    // matches.
    if (at >= 0) return static_cast<std::size_t>(at);
    std::vector<std::string> ids;
    for (const UnitDesign &unit : graph.units) ids.push_back(unit.id);
    throw ControlError("no unit \"" + std::string(id) + "\" in the graph" + did_you_mean(id, ids) + "; " +
                       ids_text(graph, id));
}

std::uint32_t resolve_input(const GraphDesign &graph, std::size_t unit, std::string_view label) {
    const UnitInfo &info = info_of(graph, unit);
    // Catalogue labels and aliases are tried before digits, so a name made of digits would win
    // over the index it spells.
    if (const auto index = find_input(info, label)) return static_cast<std::uint32_t>(*index);
    std::int64_t index = 0;
    const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), index);
    // The number must fill the whole label: "2" passes, "2x" stops early and "" or an overflowing
    // number fails, and these end in the error below. "-1" does parse, and the index overload then
    // refuses it. `index` is an int64, so this call picks that overload and does not recurse.
    if (!label.empty() && error == std::errc() && end == label.data() + label.size())
        return resolve_input(graph, unit, index);
    std::vector<std::string> labels;
    for (const InputInfo &input : info.inputs) labels.emplace_back(input.label);
    throw ControlError(unit_name(graph, unit) + " has no input \"" + std::string(label) + "\"" +
                       did_you_mean(label, labels) + "; it has " + range_text(info));
}

std::uint32_t resolve_input(const GraphDesign &graph, std::size_t unit, std::int64_t index) {
    const UnitInfo &info = info_of(graph, unit);
    // The bound is the design's own input list, the one check_settable indexes later. The sign is
    // tested first so that the cast to unsigned never sees a negative index.
    if (index >= 0 && static_cast<std::uint64_t>(index) < graph.units.at(unit).inputs.size())
        return static_cast<std::uint32_t>(index);
    throw ControlError(unit_name(graph, unit) + " has no input " + std::to_string(index) + "; it has " +
                       range_text(info));
}

// Expects `unit` and `input` as the resolve functions return them; at() throws std::out_of_range,
// not ControlError, for a position outside the design.
void check_settable(const GraphDesign &graph, std::size_t unit, std::uint32_t input) {
    const UnitDesign &design = graph.units.at(unit);
    const InputSource &source = design.inputs.at(input);
    const std::string what = input_name(graph, unit, input) + " of " + unit_name(graph, unit);
    switch (source.kind) {
    case InputSource::Kind::unit: throw ControlError(what + " is wired to \"" + source.unit + "\", not a constant");
    case InputSource::Kind::channel:
        throw ControlError(what + " reads in:" + std::to_string(source.channel) + ", not a constant");
    case InputSource::Kind::constant: break;
    }
    // The analysis and resynthesis units fix their sizes, window and wavelet
    // when they are built; a new value would be stored and never read.
    const ChainRole role = info_of(graph, unit).role;
    if (role == ChainRole::source || role == ChainRole::sink)
        throw ControlError(what + " is read only when the unit is built; a live change would have no effect");
}

// Whether the input is settable is tested before the value, so a wired input is reported as wired
// even when the value is also out of range. The range test sees the double; narrowing to float
// comes last.
ControlChange make_change(const GraphDesign &graph, std::size_t unit, std::uint32_t input, double value) {
    check_settable(graph, unit, input);
    if (const auto error = input_range_error(info_of(graph, unit), input, value))
        throw ControlError(unit_name(graph, unit) + ": " + *error);
    return ControlChange{static_cast<std::uint32_t>(unit), input, static_cast<float>(value)};
}

} // namespace norvane::live

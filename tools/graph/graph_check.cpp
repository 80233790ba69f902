/*
 * Tests a graph design against the module and the audio's channel count before it is built, and
 * throws an InputError at the first broken rule, so returning at all means the graph passed. The
 * tests run from the whole to the parts: buffers and units present, ids distinct, then each unit
 * with its inputs, then outputs, then controls. Distinct ids come before the units because
 * references are resolved to positions by id. The graph is only read, never altered.
 */
#include "tools/graph/graph_check.h"

#include "tools/graph/input_error.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"
#include "tools/graph/shown_name.h"
#include "tools/graph/input_value.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace norvane {

namespace {

std::string number_text(float v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

// The ids offered as spelling suggestions. Passing a unit's own position leaves out that unit and
// those after it, so a suggestion is one the unit could really use; passing the unit count gives
// the id of every unit.
std::vector<std::string> ids_before(const GraphDesign &graph, std::size_t position) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < position; ++i)
        ids.push_back(graph.units[i].id);
    return ids;
}

// `index` must be below the number of inputs in `info`. check_unit makes sure of it by comparing
// the input counts before it calls this.
std::string input_where(const GraphDesign &graph, const UnitDesign &unit, const UnitInfo &info, std::size_t index) {
    return graph.where(unit) + ", input " + std::to_string(index) + " (" + std::string(info.inputs[index].label) + ")";
}

// Passes only when the id lies strictly above the unit at `position`. For the unit at position 2,
// ids at 0 and 1 pass, its own id and one at position 3 are refused with different messages.
// position() returns the first match, so the answer is clear only once the ids are known to be
// distinct.
void check_reference(const GraphDesign &graph, std::size_t position, const std::string &where, const std::string &id) {
    const int at = graph.position(id);
    if (at < 0)
        throw InputError(where + ": \"" + shown_name(id) + "\" is no unit of the graph" +
                         did_you_mean(id, ids_before(graph, position)));
    // `at` is not negative from here on, so the cast to an unsigned type keeps its value.
    if (static_cast<std::size_t>(at) == position)
        throw InputError(where + ": the unit \"" + shown_name(id) + "\" cannot take its own output");
    if (static_cast<std::size_t>(at) > position)
        throw InputError(where + ": \"" + shown_name(id) + "\" comes later in the graph; a unit can only use units above it");
}

// A negative count switches the test off, for a graph looked at without audio. With two channels,
// 0 and 1 pass and "in:2" is refused with the range "in:0 to in:1".
void check_channel(const std::string &where, const InputSource &input, int channels) {
    if (channels < 0 || input.channel < channels) return;
    throw InputError(where + ": \"in:" + std::to_string(input.channel) + "\" reads channel " +
                     std::to_string(input.channel) + ", but the input has " + std::to_string(channels) +
                     (channels == 1 ? " channel" : " channels") + " (in:0" +
                     (channels > 1 ? " to in:" + std::to_string(channels - 1) : std::string()) + ")");
}

// The module refuses frames of 1, 2 and 4 samples with its message about
// the block size, which misleads when the block size divides them; the
// rule is said here before the module is asked.
void check_frame_size(const std::string &where, const InputSource &input) {
    // Only constants can be judged here; the value of a wired input is not known yet. The range is
    // open at both ends: 8 passes, and so do 0 and negative values, which a unit's set-up takes as
    // the transform's own size. 0.5 is refused. NaN fails both comparisons and passes this test.
    if (input.kind != InputSource::Kind::constant || !(input.value > 0.0f && input.value < 8.0f)) return;
    throw InputError(where + " is " + format_number(input.value) +
                     ": a frame is at least 8 samples (a power of two, and a multiple of the block size)");
}

// The order of the tests matters: the unit must be registered and described before its inputs can
// be counted, and the counts must agree before an input is looked at.
void check_unit(const GraphDesign &graph, std::size_t position, const Module &module, int channels) {
    const UnitDesign &unit = graph.units[position];
    if (!module.find(unit.unit))
        throw InputError(graph.where(unit) + ": the module " + module.path() + " does not register " + unit.unit);
    const UnitInfo *info = find_unit_info(unit.unit);
    if (!info) throw InputError(graph.where(unit) + ": no description of this unit is known");
    // The loop below uses one index for both the design's inputs and the description's, so unequal
    // counts would read past the end of one of them.
    if (unit.inputs.size() != info->inputs.size())
        throw InputError(graph.where(unit) + " takes " + std::to_string(info->inputs.size()) + " inputs (" +
                         input_labels(*info) + "), not " + std::to_string(unit.inputs.size()));
    for (std::size_t i = 0; i < unit.inputs.size(); ++i) {
        const InputSource &input = unit.inputs[i];
        const std::string where = input_where(graph, unit, *info, i);
        if (input.kind == InputSource::Kind::unit) check_reference(graph, position, where, input.unit);
        if (input.kind == InputSource::Kind::channel) check_channel(where, input, channels);
        // Chosen by label, so the rule holds for whichever unit calls an input "frame", at
        // whatever index it stands.
        if (info->inputs[i].label == "frame") check_frame_size(where, input);
    }
}

// A control may set several inputs (both channels' copies of a unit), but
// an input takes one control, and only a constant one: a wire from a unit
// or a channel would override whatever the control sets.
void check_controls(const GraphDesign &graph) {
    // The key is the unit and input, not the control's number, so control 1 may appear again with
    // another input, while controls 1 and 2 on the same input collide.
    std::set<std::pair<std::string, int>> seen;
    for (const ControlMapping &control : graph.controls) {
        const std::string at = graph.source + ": control " + std::to_string(control.control);
        // insert reports false when the pair is already there. This runs before the unit is looked
        // up, so a repeated pair is reported as a repeat.
        if (!seen.insert({control.unit, control.input}).second)
            throw InputError(at + ": unit \"" + shown_name(control.unit) + "\", input " + std::to_string(control.input) +
                             " is set by an earlier control too");
        const UnitDesign *unit = graph.find(control.unit);
        if (!unit) throw InputError(at + ": \"" + shown_name(control.unit) + "\" is no unit of the graph");
        // The input is used as an index right after this, so both ends of the range are settled
        // first. The sign is tested before the cast, since a negative number would turn into a
        // huge unsigned one.
        if (control.input < 0 || static_cast<std::size_t>(control.input) >= unit->inputs.size())
            throw InputError(at + ": " + graph.where(*unit) + " has no input " + std::to_string(control.input));
        if (unit->inputs[static_cast<std::size_t>(control.input)].kind != InputSource::Kind::constant)
            throw InputError(at + ": " + graph.where(*unit) + ", input " + std::to_string(control.input) +
                             " is wired, not a number; a control can only set a constant input");
        // The file's value is where the control starts: it must lie on the
        // control's way from min to max.
        const float written = unit->inputs[static_cast<std::size_t>(control.input)].value;
        // min and max are sorted here, so a control may run downwards: a minimum of 1 and a
        // maximum of 0 accept a written value of 0.3. The ends count as inside. The condition is a
        // negated one so that a NaN, which fails each comparison, is refused too.
        if (!(written >= std::min(control.minimum, control.maximum) &&
              written <= std::max(control.minimum, control.maximum)))
            throw InputError(at + ": " + graph.where(*unit) + ", input " + std::to_string(control.input) + " is " +
                             number_text(written) + ", outside the control's min " + number_text(control.minimum) +
                             " to max " + number_text(control.maximum) +
                             "; the control starts at the value the file writes");
    }
}

} // namespace

void check_graph(const GraphDesign &graph, const Module &module, int channels) {
    if (graph.buffers.empty())
        throw InputError(graph.source + ": the graph declares no buffers; a DWT needs one for its frames");
    if (graph.units.empty()) throw InputError(graph.source + ": the graph has no units");
    // The insert fails at the second use of an id, so the message names the later unit, not the
    // first one to use it.
    std::set<std::string> seen;
    for (const UnitDesign &unit : graph.units)
        if (!seen.insert(unit.id).second)
            throw InputError(graph.where(unit) + ": the id \"" + shown_name(unit.id) + "\" is used by an earlier unit too");
    // Runs in graph order, so with several faulty units the topmost is the one reported.
    for (std::size_t i = 0; i < graph.units.size(); ++i)
        check_unit(graph, i, module, channels);

    if (graph.outputs.empty()) throw InputError(graph.source + ": outputs is empty; list the units to write");
    // An output may be any unit, whatever its position, so the suggestions draw on the whole list.
    // An id may be listed twice; only its existence is tested.
    std::vector<std::string> all_ids = ids_before(graph, graph.units.size());
    for (std::size_t i = 0; i < graph.outputs.size(); ++i)
        if (!graph.find(graph.outputs[i]))
            throw InputError(graph.source + ": outputs[" + std::to_string(i) + "]: \"" + shown_name(graph.outputs[i]) +
                             "\" is no unit of the graph" + did_you_mean(graph.outputs[i], all_ids));
    check_controls(graph);
}

} // namespace norvane

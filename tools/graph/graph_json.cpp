/*
 * Turns the text of a graph file into a GraphDesign, throwing an InputError that names the place
 * of the first thing it cannot accept. The text becomes a JSON tree, the root's keys are checked,
 * and then buffers, units, outputs and controls are converted in that order. Units must be in
 * place before controls, because a control's input label is read against the kind of the unit it
 * names. The helpers are handed the name of their place in the file, which they put at the front
 * of their messages. References to units in inputs and outputs are kept as ids without a lookup;
 * check_graph tests them.
 */
#include "tools/graph/graph_json.h"
#include "tools/graph/shown_name.h"

#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/graph/json_tree.h"
#include "tools/graph/suggest.h"
#include "tools/graph/unit_catalog.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>

namespace norvane {

namespace {

using Json = nlohmann::json;

// JSON text of a value for an error message. Anything longer than 60 bytes is cut to 57 and three
// dots, so a whole list standing in the wrong place does not flood the message.
std::string show(const Json &value) {
    std::string text = value.dump();
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// Rejects keys outside `known`, suggesting the nearest one.
void check_keys(const Json &object, const std::vector<std::string> &known, const std::string &where) {
    // Callers have already made sure that `object` is a JSON object, so each item has a real key.
    // The first unknown key ends the check.
    for (const auto &item : object.items()) {
        bool found = false;
        for (const std::string &key : known)
            found = found || key == item.key();
        if (found) continue;
        std::string list;
        for (const std::string &key : known)
            list += (list.empty() ? "" : ", ") + key;
        throw InputError(where + ": unknown field \"" + shown_name(item.key()) + "\"" + did_you_mean(item.key(), known) +
                         "; the fields are " + list);
    }
}

// Judges the value, not how it is written: 64 and 64.0 both give 64, while 64.5 is refused. The
// bounds are compared as doubles before the cast, so a number too large for an int is turned away
// and never converted.
int integer(const Json &value, const std::string &where, int minimum, int maximum) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (std::floor(number) == number && number >= minimum && number <= maximum) return static_cast<int>(number);
    }
    throw InputError(where + " must be a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not " + show(value));
}

// An empty list is accepted and gives no buffers; check_graph is where a graph without global
// buffers is refused.
std::vector<int> buffer_list(const Json &list, const std::string &where) {
    if (!list.is_array()) throw InputError(where + " must be a list of {\"frames\": N}, not " + show(list));
    std::vector<int> frames;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string item = where + "[" + std::to_string(i) + "]";
        // The key must be known to exist before list[i]["frames"] is read below: on a const value
        // the library's [] does not add a missing key, and reading one is undefined.
        if (!list[i].is_object() || !list[i].contains("frames"))
            throw InputError(item + " must be {\"frames\": N}, not " + show(list[i]));
        check_keys(list[i], {"frames"}, item);
        // Between 1 and 16777216 frames. A power of two is not asked for here.
        frames.push_back(integer(list[i]["frames"], item + ".frames", 1, 1 << 24));
    }
    return frames;
}

// Reads a number as a constant. A string is tried first as a channel reference, then as a name
// belonging to this input's kind, and last as a unit id. The order decides clashes: an id that
// equals a kind name of the input is read as the kind, so it cannot be wired to that input.
InputSource input_value(const Json &value, const InputInfo &info, const std::string &where) {
    if (value.is_number()) {
        const double number = value.get<double>();
        // Tested before the range so that a value that is not finite gets its own message.
        if (!std::isfinite(number)) throw InputError(where + ": " + show(value) + " is not a finite number");
        // A constant reaches the unit as a float; beyond its range the
        // conversion would be undefined.
        if (std::fabs(number) > std::numeric_limits<float>::max())
            throw InputError(where + ": " + show(value) + " is beyond the range of a 32-bit float (3.4e38)");
        return InputSource::constant(static_cast<float>(number));
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (is_channel_ref(text)) return parse_channel_ref(text, where);
        if (const auto kind = kind_from_name(info.kind, text)) return InputSource::constant(*kind);
        if (text.empty()) throw InputError(where + ": an empty string names no unit");
        // Any other string is taken as an id here, so a misspelt kind name ends up as a unit
        // reference and is reported as an unknown unit later.
        return InputSource::unit_output(text);
    }
    throw InputError(where + " must be a number, \"in:K\" or the id of an earlier unit, not " + show(value));
}

// Takes the unit's place as finished text, since the unit is still being read and is not yet part
// of a design.
std::string input_where(const std::string &unit_where, const UnitInfo &info, std::size_t index) {
    return unit_where + ", input " + std::to_string(index) + " (" + std::string(info.inputs[index].label) + ")";
}

// The list form needs a value for every input, in index order. Defaults are not filled in here;
// only the form by label does that.
std::vector<InputSource> inputs_from_list(const Json &list, const UnitInfo &info, const std::string &where) {
    // Equal sizes also make info.inputs[i] valid in the loop below.
    if (list.size() != info.inputs.size())
        throw InputError(where + " takes " + std::to_string(info.inputs.size()) + " inputs (" + input_labels(info) +
                         "), not " + std::to_string(list.size()));
    std::vector<InputSource> inputs;
    for (std::size_t i = 0; i < list.size(); ++i)
        inputs.push_back(input_value(list[i], info.inputs[i], input_where(where, info, i)));
    return inputs;
}

// The keys may stand in any order: each value goes into the slot of its input's index, and the
// slots are then read in index order. If only inputs 0 and 2 of three are given, slot 1 stays
// empty and takes its default, or the unit is refused when it has none.
std::vector<InputSource> inputs_from_labels(const Json &object, const UnitInfo &info, const std::string &where) {
    std::vector<std::optional<InputSource>> given(info.inputs.size());
    std::vector<std::string> labels;
    for (const InputInfo &input : info.inputs)
        labels.emplace_back(input.label);
    for (const auto &item : object.items()) {
        const auto index = find_input(info, item.key());
        if (!index)
            throw InputError(where + ": no input labelled \"" + shown_name(item.key()) + "\"" + did_you_mean(item.key(), labels) +
                             "; its inputs are " + input_labels(info));
        // Tests the slot and not the key's text, so two different keys that lead to the same input
        // are caught as well.
        if (given[*index])
            throw InputError(where + ": input " + std::to_string(*index) + " (" + labels[*index] + ") is given twice");
        given[*index] = input_value(item.value(), info.inputs[*index], input_where(where, info, *index));
    }
    // Ends up with exactly one entry for each described input, the count check_unit asks for.
    std::vector<InputSource> inputs;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i]) {
            inputs.push_back(*given[i]);
        } else if (info.inputs[i].default_value) {
            inputs.push_back(InputSource::constant(*info.inputs[i].default_value));
        } else {
            throw InputError(input_where(where, info, i) + " is required and has no default");
        }
    }
    return inputs;
}

const UnitInfo &unit_info(const Json &name, const std::string &where) {
    // Asking the library for a string from another type of value would throw its own exception,
    // without the place in the file.
    if (!name.is_string()) throw InputError(where + ".unit must be a unit name, not " + show(name));
    return known_unit_info(name.get<std::string>(), where);
}

// Messages name the unit by its place in the list until its id and kind are known, and by those
// afterwards. For that reason id and unit are read before rate and inputs, whatever their order in
// the file.
UnitDesign unit_from_json(const Json &object, const std::string &source, std::size_t index) {
    const std::string at = source + ": units[" + std::to_string(index) + "]";
    if (!object.is_object()) throw InputError(at + " must be an object with id, unit and inputs, not " + show(object));
    check_keys(object, {"id", "unit", "inputs", "rate", "comment"}, at);
    // The three fields are read with [] further down, which on a const object requires that the
    // key exists.
    for (const char *key : {"id", "unit", "inputs"})
        if (!object.contains(key)) throw InputError(at + " has no \"" + std::string(key) + "\"");
    if (!object["id"].is_string() || object["id"].get<std::string>().empty())
        throw InputError(at + ".id must be a non-empty string, not " + show(object["id"]));

    UnitDesign unit;
    unit.id = object["id"].get<std::string>();
    // input_value tries a channel reference before an id, so no input could ever be wired to a
    // unit with such an id.
    if (is_channel_ref(unit.id)) throw InputError(at + ": the id \"" + shown_name(unit.id) + "\" would read as a channel");
    const UnitInfo &info = unit_info(object["unit"], at);
    // Keeps the name from the unit's description, by which control_from_json looks the description
    // up again.
    unit.unit = std::string(info.name);
    const std::string where = source + ": unit \"" + shown_name(unit.id) + "\" (" + shown_name(unit.unit) + ")";

    // The kind's own rate stands unless the file gives one.
    unit.rate = info.default_rate;
    if (object.contains("rate")) {
        const Json &rate = object["rate"];
        // Comparing the JSON value with a string is false for any other type, so a number or null
        // falls through to the error without a separate type test.
        if (rate == "audio")
            unit.rate = Rate::audio;
        else if (rate == "control")
            unit.rate = Rate::control;
        else
            throw InputError(where + ": rate must be \"audio\" or \"control\", not " + show(rate));
    }

    const Json &inputs = object["inputs"];
    if (inputs.is_array())
        unit.inputs = inputs_from_list(inputs, info, where);
    else if (inputs.is_object())
        unit.inputs = inputs_from_labels(inputs, info, where);
    else
        throw InputError(where + ": inputs must be a list or an object by label, not " + show(inputs));
    return unit;
}

// "controls": [{"control": 1, "name": "Threshold", "unit": "t", "input": "threshold", "min": 0, "max": 0.2}]
// The input is a label or an index of the unit's inputs; the unit must
// come before, so the label can be read against its kind.
ControlMapping control_from_json(const Json &object, const GraphDesign &graph, std::size_t index) {
    // Needs graph.source and the complete graph.units. Whether the input is a constant, and
    // whether its value lies between min and max, is left to check_controls.
    const std::string at = graph.source + ": controls[" + std::to_string(index) + "]";
    if (!object.is_object()) throw InputError(at + " must be an object with control, unit, input, min and max");
    check_keys(object, {"control", "name", "unit", "input", "min", "max", "comment"}, at);
    for (const char *key : {"control", "unit", "input", "min", "max"})
        if (!object.contains(key)) throw InputError(at + " has no \"" + std::string(key) + "\"");
    ControlMapping control;
    control.control = integer(object["control"], at + ".control", 1, max_controls);
    // The name is optional; without it the control's name stays empty.
    if (object.contains("name")) {
        if (!object["name"].is_string()) throw InputError(at + ".name must be a string, not " + show(object["name"]));
        control.name = object["name"].get<std::string>();
    }
    if (!object["unit"].is_string()) throw InputError(at + ".unit must be a unit id, not " + show(object["unit"]));
    control.unit = object["unit"].get<std::string>();
    const UnitDesign *unit = graph.find(control.unit);
    if (!unit) {
        std::vector<std::string> ids;
        for (const UnitDesign &u : graph.units)
            ids.push_back(u.id);
        throw InputError(at + ": \"" + shown_name(control.unit) + "\" is no unit of the graph" + did_you_mean(control.unit, ids));
    }
    // Dereferenced without a test for null: this relies on unit->unit having been copied from a
    // unit description by unit_from_json.
    const UnitInfo &info = *find_unit_info(unit->unit);
    const Json &input = object["input"];
    if (input.is_string()) {
        const auto found = find_input(info, input.get<std::string>());
        if (!found)
            throw InputError(at + ": " + unit->unit + " has no input labelled " + show(input) + "; its inputs are " +
                             input_labels(info));
        control.input = static_cast<int>(*found);
    } else {
        // For a unit with three inputs this accepts 0 to 2, so the stored index always fits the
        // unit's input list.
        control.input = integer(input, at + ".input", 0, static_cast<int>(info.inputs.size()) - 1);
    }
    // The two are not compared with each other: min may be above max, and check_controls accepts
    // such a control.
    for (const char *key : {"min", "max"})
        if (!object[key].is_number() || !std::isfinite(object[key].get<double>()))
            throw InputError(at + "." + key + " must be a finite number, not " + show(object[key]));
    control.minimum = object["min"].get<float>();
    control.maximum = object["max"].get<float>();
    return control;
}

std::string json_error_text(const char *what) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string text = what;
    // rfind with position 0 asks whether the text starts with "[json.", so a message without the
    // tag stays whole. The first "] " ends the tag, and the 2 skips those two characters:
    // "[json.exception.parse_error.101] parse error" becomes "parse error".
    if (const auto close = text.find("] "); text.rfind("[json.", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    return text;
}

// Graph files nest five levels deep; anything far deeper is not a graph.
constexpr std::size_t deepest_json = 64;

// `unit "t" (WT_SoftThreshold), input 1 (threshold)` for a path into the
// units list, as far as the part read before a failure tells; the plain
// path otherwise.
std::string field_where(const Json &partial, const std::vector<JsonStep> &path, const std::string &source) {
    // A path such as units, 2, inputs, 1 qualifies: its second step is the unit's index, and what
    // follows is looked up within that unit. A failure in buffers or block_size gets the plain
    // path.
    const bool in_unit = path.size() >= 2 && !path[0].is_index && path[0].key == "units" && path[1].is_index;
    if (!in_unit) return source + ": " + path_text(path);
    const std::size_t index = path[1].index;
    // Reading stopped midway, so the unit may be absent or incomplete in `partial`. Each level's
    // type and the index are tested before stepping in, and `unit` stays null if one does not fit.
    const Json *unit = nullptr;
    if (partial.is_object() && partial.contains("units") && partial["units"].is_array() &&
        index < partial["units"].size() && partial["units"][index].is_object())
        unit = &partial["units"][index];
    std::string where = source + ": units[" + std::to_string(index) + "]";
    // Stays null when the unit's kind is unknown or was not read before the failure, for example
    // when "inputs" stands above "unit" in the file. The message then falls back to the path.
    const UnitInfo *info = nullptr;
    if (unit && unit->contains("unit") && (*unit)["unit"].is_string())
        info = find_unit_info((*unit)["unit"].get<std::string>());
    if (unit && unit->contains("id") && (*unit)["id"].is_string()) {
        where = source + ": unit \"" + shown_name((*unit)["id"].get<std::string>()) + "\"";
        if (info) where += " (" + std::string(info->name) + ")";
    }
    // Stepping two past the start is valid because in_unit asked for at least two steps.
    const std::vector<JsonStep> rest(path.begin() + 2, path.end());
    // Exactly two steps left, "inputs" and an index or label, mean the input itself. An index past
    // the unit's inputs or an unknown label leaves `input` empty, and the path is shown instead.
    if (info && rest.size() == 2 && rest[0].key == "inputs") {
        std::optional<std::size_t> input;
        if (rest[1].is_index && rest[1].index < info->inputs.size()) input = rest[1].index;
        if (!rest[1].is_index) input = find_input(*info, rest[1].key);
        if (input) return input_where(where, *info, *input);
    }
    return where + ": " + path_text(rest);
}

// The outcome is told by failure.kind, and the tree is used as a graph only when that is none.
// Each listed kind returns or throws inside the switch, so the last return is reached for none of
// them.
Json read_graph_tree(std::string_view text, const std::string &source) {
    JsonFailure failure;
    Json root = read_json_tree(text, deepest_json, failure);
    switch (failure.kind) {
    case JsonFailure::Kind::none: return root;
    case JsonFailure::Kind::syntax:
        throw InputError(source + ": malformed JSON: " + json_error_text(failure.message.c_str()));
    case JsonFailure::Kind::too_deep:
        throw InputError(source + ": JSON nested more than " + std::to_string(deepest_json) +
                         " levels deep; a graph file needs five");
    case JsonFailure::Kind::number_overflow:
        throw InputError(field_where(failure.partial, failure.path, source) + ": " + failure.message +
                         " is too large for a number");
    }
    return root;
}

} // namespace

GraphDesign parse_graph_json(std::string_view text, const std::string &source) {
    const Json root = read_graph_tree(text, source);
    if (!root.is_object()) throw InputError(source + ": a graph file holds one JSON object, not " + show(root));
    // The root is known to be an object by now. The check for unknown keys comes before the one
    // for missing keys, so a misspelt "outputs" is reported as unknown, with a suggestion.
    check_keys(root, {"block_size", "buffers", "local_buffers", "units", "outputs", "controls", "comment"}, source);
    for (const char *key : {"buffers", "units", "outputs"})
        if (!root.contains(key)) throw InputError(source + ": the graph has no \"" + std::string(key) + "\"");

    GraphDesign graph;
    graph.source = source;
    // Without the field the design's default of 64 stays.
    if (root.contains("block_size")) graph.block_size = integer(root["block_size"], source + ": block_size", 1, 8192);
    graph.buffers = buffer_list(root["buffers"], source + ": buffers");
    if (root.contains("local_buffers"))
        graph.local_buffers = buffer_list(root["local_buffers"], source + ": local_buffers");

    const Json &units = root["units"];
    if (!units.is_array()) throw InputError(source + ": units must be a list, not " + show(units));
    // Ids are not compared with each other here, so a repeated one passes until check_graph.
    for (std::size_t i = 0; i < units.size(); ++i)
        graph.units.push_back(unit_from_json(units[i], source, i));

    const Json &outputs = root["outputs"];
    if (!outputs.is_array()) throw InputError(source + ": outputs must be a list of unit ids, not " + show(outputs));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i].is_string())
            throw InputError(source + ": outputs[" + std::to_string(i) + "] must be a unit id, not " +
                             show(outputs[i]));
        graph.outputs.push_back(outputs[i].get<std::string>());
    }

    // A file without controls leaves the list empty, which is valid.
    if (root.contains("controls")) {
        const Json &controls = root["controls"];
        if (!controls.is_array()) throw InputError(source + ": controls must be a list, not " + show(controls));
        for (std::size_t i = 0; i < controls.size(); ++i)
            graph.controls.push_back(control_from_json(controls[i], graph, i));
    }
    return graph;
}

// The path doubles as the source, so each message about the contents starts with the file's name.
GraphDesign load_graph_file(const std::string &path) {
    // The overload with an error code does not throw. For a path that does not exist is_directory
    // answers false, and the failed opening below reports it.
    std::error_code error;
    // On some platforms a directory can be opened as a stream and only fails on reading, so it is
    // singled out first.
    if (std::filesystem::is_directory(path, error))
        throw InputError(path + ": is a directory, not a graph file");
    // Binary mode hands the parser the bytes as they stand, without line-end conversion.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path + ": cannot open the graph file");
    std::ostringstream text;
    // An empty file copies no characters and leaves `text` empty; the parser then gets an empty
    // string.
    text << file.rdbuf();
    if (file.bad()) throw InputError(path + ": cannot read the graph file");
    return parse_graph_json(text.str(), path);
}

} // namespace norvane

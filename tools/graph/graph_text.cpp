/*
 * Writes each input of a unit as label=value, joined by spaces in index order. describe_inputs()
 * takes labels and kinds from the unit catalog and hands each source to value_text(), which turns
 * it into an id, a channel reference, a kind name or a number.
 */
#include "tools/graph/graph_text.h"

#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/unit_catalog.h"

namespace norvane {

namespace {

std::string value_text(const InputSource &input, InputKind kind) {
    switch (input.kind) {
    case InputSource::Kind::unit:
        return input.unit;
    case InputSource::Kind::channel:
        return "in:" + std::to_string(input.channel) + (input.rate == Rate::control ? "@control" : "");
    case InputSource::Kind::constant:
        break;
    }
    const float value = input.value;
    // The range test must come before the cast, since converting a float that int cannot hold is
    // undefined. NaN fails it too and goes on to format_number().
    const bool whole = value > -1e6f && value < 1e6f && value == static_cast<float>(static_cast<int>(value));
    // A whole number without a name falls through and is printed as a number.
    if (whole && kind == InputKind::window && !window_kind_name(static_cast<int>(value)).empty())
        return window_kind_name(static_cast<int>(value));
    if (whole && kind == InputKind::wavelet && !wavelet_kind_name(static_cast<int>(value)).empty())
        return wavelet_kind_name(static_cast<int>(value));
    return format_number(value);
}

} // namespace

std::string describe_inputs(const UnitDesign &unit) {
    const UnitInfo *info = find_unit_info(unit.unit);
    std::string text;
    for (std::size_t i = 0; i < unit.inputs.size(); ++i) {
        if (!text.empty()) text += ' ';
        // An input the catalog does not describe is labelled by its index and its constant printed
        // plainly, as in "7=0.5".
        const bool known = info && i < info->inputs.size();
        text += known ? std::string(info->inputs[i].label) : std::to_string(i);
        text += '=' + value_text(unit.inputs[i], known ? info->inputs[i].kind : InputKind::number);
    }
    return text;
}

} // namespace norvane

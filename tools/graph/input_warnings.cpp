/*
 * Finds constant inputs whose written value differs from what the unit will use, and returns a
 * line of text for each. mapped_input_warnings() walks the units and their catalog entries, and
 * reading() picks the rule for an input. An empty string from any of the reading functions means
 * there is nothing to report. The graph itself is left unchanged.
 */
#include "tools/graph/input_warnings.h"

#include "tools/graph/input_value.h"
#include "tools/graph/kind_names.h"
#include "tools/graph/unit_catalog.h"

#include <cmath>

namespace norvane {

namespace {

std::string kind_text(int kind, const std::string &name) { return std::to_string(kind) + " (" + name + ")"; }

// What the unit makes of a wavelet kind, or empty when it takes it as written.
std::string wavelet_reading(float value) {
    // Truncation goes toward zero and comes before the range test: 41.9 is reported as kind 41 and
    // -0.5 as kind 0, both as fractions, while 42 is out of range. Testing the range first also
    // keeps large values away from the cast to int.
    const double whole = std::trunc(static_cast<double>(value));
    if (whole < 0.0 || whole > 41.0)
        return "is not a wavelet kind (0 to 41); the unit uses kind " + kind_text(0, wavelet_kind_name(0));
    if (whole != static_cast<double>(value)) {
        const int kind = static_cast<int>(whole);
        return "is not a whole number; the unit uses kind " + kind_text(kind, wavelet_kind_name(kind));
    }
    return {};
}

std::string window_reading(float value) {
    const double whole = std::trunc(static_cast<double>(value));
    // The range is tested on the whole part, so 1.5 reads as kind 1 and -1.5 as kind -1; 2 is the
    // first value above to give the rectangular window.
    if (whole < -1.0 || whole > 1.0)
        return "is not a window kind (-1 none, 0 sine, 1 hann); the unit uses a rectangular window, "
               "which leaves the frame as it is";
    if (whole != static_cast<double>(value)) {
        const int kind = static_cast<int>(whole);
        return "is not a whole number; the unit uses kind " + kind_text(kind, window_kind_name(kind));
    }
    return {};
}

std::string hop_reading(float value) {
    if (value > 1.0f) return "is above 1; the unit uses a hop of 1 (frames side by side, no overlap)";
    // Written as a negation so that NaN, which fails both comparisons, is reported here along with
    // zero and negative values.
    if (!(value > 0.0f)) return "is not above 0; the unit raises the hop to one block";
    return {};
}

std::string reading(const UnitDesign &unit, const InputInfo &input, float value) {
    if (input.kind == InputKind::wavelet) return wavelet_reading(value);
    if (input.kind == InputKind::window) return window_reading(value);
    // The hop is recognised by unit and label, so renaming that label in the catalog would
    // silently end its warnings.
    if (unit.unit == "DWT" && input.label == "hop") return hop_reading(value);
    return {};
}

} // namespace

std::vector<std::string> mapped_input_warnings(const GraphDesign &graph) {
    std::vector<std::string> lines;
    for (const UnitDesign &unit : graph.units) {
        const UnitInfo *info = find_unit_info(unit.unit);
        if (!info) continue;
        // Both bounds are needed: a unit may be written with more inputs than its catalog entry
        // lists, or with fewer.
        for (std::size_t i = 0; i < unit.inputs.size() && i < info->inputs.size(); ++i) {
            const InputSource &input = unit.inputs[i];
            // Units and channels deliver their values only while the graph runs, so there is
            // nothing to judge yet.
            if (input.kind != InputSource::Kind::constant) continue;
            const std::string what = reading(unit, info->inputs[i], input.value);
            if (what.empty()) continue;
            lines.push_back(graph.where(unit) + ", input " + std::to_string(i) + " (" +
                            std::string(info->inputs[i].label) + "): " + format_number(input.value) + " " + what);
        }
    }
    return lines;
}

} // namespace norvane

// What the host tools know about each unit kind beyond its registered name:
// its inputs by index and label, their defaults, the rate it runs at unless
// told otherwise, and where it may stand in a chain. The module registers
// only names, state sizes and constructors, so this table is the units'
// user-facing documentation (`norvane units`) and the key to label-wiring.
#pragma once

#include "engine/graph.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// What an input carries; decides how a value given for it is read.
enum class InputKind {
    chain,   // a chain value from an earlier unit
    audio,   // a signal to analyse
    buffer,  // a buffer number, read once at construction
    window,  // a window kind (names allowed: none, sine, hann)
    wavelet, // a wavelet kind (names allowed: daub4, haar, ...)
    number,  // any other control value
};

struct InputInfo {
    std::string_view label;
    std::string_view alias; // a second accepted label, or empty
    InputKind kind;
    std::optional<float> default_value; // empty: the input must be given
    std::string_view doc;
};

// Where a unit may stand in a linear chain.
enum class ChainRole {
    source,    // DWT: takes audio, starts a chain
    processor, // changes frames in place and passes the chain on
    sink,      // IDWT: ends a chain with audio
    detector,  // ends a chain with a control value
};

struct UnitInfo {
    std::string_view name;
    std::string_view summary;
    Rate default_rate;
    ChainRole role;
    std::vector<InputInfo> inputs;
    std::string_view output;
};

// Every unit kind the tools know, in the module's registration order.
const std::vector<UnitInfo> &unit_catalog();

// The entry for `name` (exact, case-sensitive), or nullptr.
const UnitInfo *find_unit_info(std::string_view name);

// The entry for `name`; else throws InputError: `where`, the unknown name,
// the nearest known one, and where to find them all.
const UnitInfo &known_unit_info(const std::string &name, const std::string &where);

// Index of the input whose label or alias is `label`.
std::optional<std::size_t> find_input(const UnitInfo &unit, std::string_view label);

// "chain, threshold, first": the labels in index order, for messages.
std::string input_labels(const UnitInfo &unit);

// An input's default as `norvane units` shows it: "required", "default 0.5",
// or a window's or wavelet's name.
std::string default_text(const InputInfo &input);

// Throws norvane::Error naming every kind that `module` registered but the
// catalog does not describe: such a unit could be neither documented nor
// wired by label.
void check_catalog_covers(const Module &module);

} // namespace norvane

// What a control message names, checked against the graph before anything
// reaches the audio thread: a unit by id, one of its inputs by index or by
// label, and whether that input can change while the graph runs.
// [control thread] Every function throws ControlError with a message meant
// for the performer and changes nothing.
#pragma once

#include "control_queue.h"
#include "engine/error.h"
#include "tools/graph/graph_design.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::live {

class ControlError : public Error {
public:
    explicit ControlError(const std::string &what) : Error(what) {}
};

// Graph position of the unit whose id is `id`.
std::size_t resolve_unit(const GraphDesign &graph, std::string_view id);

// The input of unit `unit` that `label` names: a label or alias from the
// unit catalogue, or the input's index written in digits.
std::uint32_t resolve_input(const GraphDesign &graph, std::size_t unit, std::string_view label);
// The input with index `index`, if the unit has one.
std::uint32_t resolve_input(const GraphDesign &graph, std::size_t unit, std::int64_t index);

// Refuses an input that a live change could not reach: one wired to a
// channel or another unit, or one that its unit reads only when it is built
// (every input of DWT and IDWT but the signals they carry).
void check_settable(const GraphDesign &graph, std::size_t unit, std::uint32_t input);

// The change that sets input `input` of unit `unit` to `value`, after every
// check above and a check that the value is a finite number.
ControlChange make_change(const GraphDesign &graph, std::size_t unit, std::uint32_t input, double value);

// `"t" (WT_MagAbove)`: how a reply names a unit.
std::string unit_name(const GraphDesign &graph, std::size_t unit);
// `input 1 (threshold)`: how a reply names an input.
std::string input_name(const GraphDesign &graph, std::size_t unit, std::uint32_t input);

} // namespace norvane::live

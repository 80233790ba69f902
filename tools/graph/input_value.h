// The textual forms of an input's value shared by graph files and inline
// chains: "in:K" and "in:K@control" for a channel of the input audio, and
// kind names for window and wavelet inputs.
#pragma once

#include "tools/graph/graph_design.h"
#include "tools/graph/unit_catalog.h"

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// Whether `text` is meant as a channel reference (it starts with "in:").
bool is_channel_ref(std::string_view text);

// Reads "in:K", "in:K@audio" or "in:K@control"; throws InputError starting
// with `where` when the text is malformed.
InputSource parse_channel_ref(std::string_view text, const std::string &where);

// The kind number that `text` names for an input of `kind` (window or
// wavelet), if it is one of the names.
std::optional<float> kind_from_name(InputKind kind, std::string_view text);

// A plain decimal number (the whole text, finite and within the float
// range), if `text` is one.
std::optional<float> parse_number(std::string_view text);

// Shortest text that reads back as the same float.
std::string format_number(float value);

} // namespace norvane

// Graph files: JSON of this form (comments allowed):
//
//   { "block_size": 64, "buffers": [ {"frames": 1024} ], "local_buffers": [ {"frames": 512} ],
//     "units": [
//       {"id": "a", "unit": "DWT", "inputs": [0, "in:0", 0.25, 1, 0, 1024, 0]},
//       {"id": "t", "unit": "WT_SoftThreshold", "inputs": {"chain": "a", "threshold": 0.05}},
//       {"id": "y", "unit": "IDWT", "inputs": ["t", 1, 1024, 0], "rate": "audio"} ],
//     "outputs": ["y"] }
//
// An input is a number, "in:K" / "in:K@control" (a channel of the input
// audio), the id of an earlier unit, or for window and wavelet inputs a
// kind name. Inputs come as a list of every input in index order, or as an
// object by label in which inputs with a default may be left out.
//
// An optional "controls" list maps a front-end's generic controls 1 to 8
// (the Wavelet Graph plug-in's knobs) onto constant inputs of the units:
//
//   "controls": [ {"control": 1, "name": "Threshold", "unit": "t", "input": "threshold", "min": 0, "max": 0.2} ]
//
// "input" is a label or an index; the control's position 0..1 sets the
// input to min + position * (max - min). A control may be listed more than
// once to set several inputs (say both channels' thresholds). The command line reads the
// section and keeps the values written in the units.
#pragma once

#include "tools/graph/graph_design.h"

#include <string>
#include <string_view>

namespace norvane {

// Reads a graph from JSON text; messages begin with `source`. Throws
// InputError for malformed JSON, unknown fields, units or labels, values of
// the wrong type and lists of the wrong length. References between units
// are checked by check_graph().
GraphDesign parse_graph_json(std::string_view text, const std::string &source);

// The same, from a file (named in messages by its path).
GraphDesign load_graph_file(const std::string &path);

} // namespace norvane

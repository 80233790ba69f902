// The checks a graph must pass before it is built: what a file's syntax
// cannot show by itself.
#pragma once

#include "engine/module.h"
#include "tools/graph/graph_design.h"

namespace norvane {

// Throws InputError, naming the unit, input and value, when the graph
// declares no buffer or no unit, repeats an id, uses a unit that `module`
// does not register, gives a unit the wrong number of inputs, refers to a
// unit that is unknown or does not come earlier, reads a channel at or past
// `channels` (pass a negative count when no audio is known yet), or lists
// an unknown output, or maps controls twice onto one input, onto an input
// that is not a constant or onto one whose value lies outside the
// control's min to max.
void check_graph(const GraphDesign &graph, const Module &module, int channels);

} // namespace norvane

// Constant inputs that the units accept but read by their own rules rather
// than as written: a wavelet kind outside 0 to 41 acts as kind 0, a window
// kind other than -1, 0 and 1 as a rectangular window, a fractional kind as
// its whole part, and a DWT hop above 1 as 1. The graph is valid and runs as
// the units read it; a user who wrote the value deserves to know what it
// does.
#pragma once

#include "tools/graph/graph_design.h"

#include <string>
#include <vector>

namespace norvane {

// One line per such input, naming the unit, the input, the value and what
// the unit makes of it.
std::vector<std::string> mapped_input_warnings(const GraphDesign &graph);

} // namespace norvane

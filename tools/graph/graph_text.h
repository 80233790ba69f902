// A unit's wiring written back as text in the inline chain's form
// (label=value), for `norvane check` and messages.
#pragma once

#include "tools/graph/graph_design.h"

#include <string>

namespace norvane {

// "chain=a threshold=0.05 first=1"; kind inputs show their names.
std::string describe_inputs(const UnitDesign &unit);

} // namespace norvane

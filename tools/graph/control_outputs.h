// Which outputs of a graph are control signals rather than audio. Only an
// IDWT at audio rate gives a sound; a detector (WT_Onset, WT_ModulusSum),
// a chain value or an IDWT at control rate gives one value a block, held
// over the block. Written to a sound file or played, such an output is a
// step signal with a DC offset, often far above full scale: fine as a
// curve in a CSV, a hazard on a speaker.
#pragma once

#include "tools/graph/graph_design.h"

#include <string>
#include <vector>

namespace norvane {

// One line per control-signal output, naming the output, its unit and
// what it gives, e.g. `onsets.json: output "onset" is a control signal
// (WT_Onset gives one value a block), not audio`.
std::vector<std::string> control_output_messages(const GraphDesign &graph);

} // namespace norvane

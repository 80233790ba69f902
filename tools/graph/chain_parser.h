// Inline chains: a linear graph written on one line, e.g.
//
//   DWT frame=1024 hop=0.25 window=hann wavelet=daub4 | WT_SoftThreshold threshold=0.05 first=1 | IDWT
//
// Each stage is a unit name followed by its inputs, by label (label=value)
// or by position. The chain input (DWT's `in`, every other unit's input 0)
// is wired from the stage before; the first DWT reads the input audio.
// Positional values fill the inputs the chain does not wire, in index
// order. Each DWT gets a buffer of its frame size (1024 unless given), or of
// `buffer=N` frames; an IDWT takes window, frame and wavelet from the DWT
// before it unless given. Window and wavelet values may be names (hann,
// daub8) or kind numbers.
//
// For audio of several channels the chain is built once per channel, each
// with its own buffers. Stage ids are the unit names ("DWT", "IDWT"; a
// repeated name gets "#2", "#3"), with ".1", ".2", ... for the copies that
// run on channels 1, 2, ...; the last stage of each copy is an output.
#pragma once

#include "tools/graph/graph_design.h"

#include <string_view>

namespace norvane {

// Throws InputError, naming the stage and the value, for an unknown unit or
// label, a value that is not a number, a stage that cannot take what the
// stage before gives, or a stage after one that ends the chain.
GraphDesign parse_chain(std::string_view text, int channels);

} // namespace norvane

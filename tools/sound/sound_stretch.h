// A stretch of a recording, by its start and end in seconds: the part of
// an input that holds only noise, say, read out of it as audio of its own.
#pragma once

#include "tools/sound/audio.h"
#include "tools/sound/frame_stream.h"

#include <string>

namespace norvane {

struct Stretch {
    double start = 0.0, end = 0.0; // seconds
};

// Throws InputError, naming the stretch as `name` (the option or argument
// that gave it, with its value), unless both ends are finite, 0 or more,
// and the end is after the start.
void check_stretch(const Stretch &stretch, const std::string &name);

// The stretch of `input`, read from its start (the source must know its
// length); the input is rewound after. Its ends fall on the nearest
// samples. Throws InputError naming it when the input ends before it does.
Audio read_stretch(SoundSource &input, const Stretch &stretch, const std::string &name);

} // namespace norvane

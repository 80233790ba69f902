// Whole sound files in memory, for the front-ends that hold a signal as an
// array (Python, the demo, tests): read and written through the streams of
// sound_reader.h and sound_writer.h, with the same formats, warnings and
// safe outputs.
#pragma once

#include "tools/sound/audio.h"
#include "tools/sound/frame_stream.h"
#include "tools/sound/output_file.h"
#include "tools/sound/sound_format.h"

#include <functional>
#include <string>

namespace norvane {

// Throws InputError naming the file when it cannot be opened or is not a
// sound file libsndfile reads. `format`, when given, receives the file's.
// `between_blocks`, when given, is called after each block read: where a
// caller that must stay interruptible looks for a signal (it may throw).
Audio read_sound_file(const std::string &path, SoundFormat *format = nullptr,
                      const std::function<void()> &between_blocks = {});

// Writes `audio` into `target` in the format chosen for its name (see
// choose_output_format; `like` is the input's format), and leaves the
// commit to the caller. Throws norvane::Error when writing fails.
void write_sound_file(OutputTarget &target, const Audio &audio, const OutputChoice &choice = {},
                      const SoundFormat &like = {});

// What `source` gives, from where it is to its end, written into `target`
// in `format`; the commit is left to the caller. `between_blocks`, when
// given, is called after each block written and may throw: the target,
// never committed, then leaves nothing behind.
void write_sound(OutputTarget &target, SoundSource &source, const SoundFormat &format,
                 const std::function<void()> &between_blocks = {});

// The same into a file of its own, committed once complete.
void write_sound_file(const std::string &path, const Audio &audio, const OutputChoice &choice = {},
                      const SoundFormat &like = {});

} // namespace norvane

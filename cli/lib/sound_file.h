// Sound files through libsndfile: WAV, FLAC, AIFF and the other formats it
// reads; written in the format of the file name's extension.
#pragma once

#include "audio.h"

#include <string>
#include <vector>

namespace norvane {

// Throws InputError naming the file when it cannot be opened or is not a
// sound file libsndfile reads.
Audio read_sound_file(const std::string &path);

// Reads every file and joins their channels in order (see join_channels);
// the files must share one sample rate.
Audio read_sound_files(const std::vector<std::string> &paths);

// Throws InputError when the extension names no format that can be written
// (".wav" and no extension: WAV, 32-bit float; ".aif"/".aiff": AIFF, 32-bit
// float; ".caf": CAF, 32-bit float; ".flac": FLAC, 24-bit).
void check_writable_format(const std::string &path);

// Writes `audio` to `file_path` in the format that `name` (the path the
// user gave, whose extension counts) asks for. Throws norvane::Error when
// writing fails.
void write_sound_file(const std::string &file_path, const std::string &name, const Audio &audio);

} // namespace norvane

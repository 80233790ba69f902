// A sound file as a source that knows its length before it is read and
// can be read again from its start: a file as it is, a pipe or FIFO first
// copied into an unnamed temporary file (SpooledSource).
#pragma once

#include "tools/sound/sound_file_stream.h"
#include "tools/sound/sound_reader.h"

#include <string>

namespace norvane {

class SpooledFile {
public:
    // Opens `path` and, for a pipe, reads it whole into the spool; throws
    // InputError naming it when it is no sound file.
    explicit SpooledFile(const std::string &path);
    SpooledFile(const SpooledFile &) = delete;
    SpooledFile &operator=(const SpooledFile &) = delete;

    SoundSource &source() { return spool_; }
    const SoundReader &reader() const { return reader_; }

private:
    SoundReader reader_;
    ReaderSource file_;
    SpooledSource spool_;
};

} // namespace norvane

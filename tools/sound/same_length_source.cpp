/*
 * Passes reads through to another source and throws when the count of frames departs from the
 * first pass's.
 */
#include "tools/sound/same_length_source.h"

#include "engine/error.h"

namespace norvane {

SameLengthSource::SameLengthSource(SoundSource &source, std::size_t frames) : source_(source), frames_(frames) {}

void SameLengthSource::changed(std::size_t read) const {
    throw Error("the input changed between the passes: " + std::to_string(read) + " frames in this one, " +
                std::to_string(frames_) + " in the first; nothing is written");
}

std::size_t SameLengthSource::read(float *data, std::size_t frames) {
    const std::size_t got = source_.read(data, frames);
    read_ += got;
    if (read_ > frames_) changed(read_);
    // A short read is taken as the end: with 10000 frames expected and 4096 asked each time, a
    // third read of 1808 passes, one of 808 throws.
    if (got < frames && read_ < frames_) changed(read_);
    return got;
}

bool SameLengthSource::rewind() {
    read_ = 0;
    return source_.rewind();
}

} // namespace norvane

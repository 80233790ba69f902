/*
 * Both ends advance a frame position and clamp each request to the frames left: with 10 of 100
 * remaining, a read for 64 returns 10 and the next returns 0.
 */
#include "array_stream.h"

#include <algorithm>

namespace norvane::python {

std::size_t ArraySource::read(float *data, std::size_t frames) {
    const std::size_t count = std::min(frames, view_.frames - position_);
    view_.read_interleaved(position_, count, data);
    position_ += count;
    return count;
}

void ArraySink::write(const float *data, std::size_t frames) {
    const std::size_t count = std::min(frames, frames_ - written_);
    const auto width = static_cast<std::size_t>(channels_);
    std::copy_n(data, count * width, out_ + written_ * width);
    written_ += count;
}

} // namespace norvane::python

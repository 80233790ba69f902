/*
 * Converts between audio held as one vector per channel and the interleaved frames of the stream
 * interfaces. The source remembers its position from one read to the next; the sink appends to the
 * channels it was given.
 */
#include "tools/sound/audio_stream.h"

#include <algorithm>

namespace norvane {

std::size_t AudioSource::read(float *data, std::size_t frames) {
    // With 10 frames held and position_ at 8, a request for 4 gives 2, and the next gives 0.
    const std::size_t count = std::min(frames, audio_.frames() - position_);
    const std::size_t channels = audio_.channels.size();
    for (std::size_t c = 0; c < channels; ++c) {
        const float *from = audio_.channels[c].data() + position_;
        for (std::size_t i = 0; i < count; ++i)
            data[i * channels + c] = from[i];
    }
    position_ += count;
    return count;
}

AudioSink::AudioSink(Audio &audio, std::size_t expected) : audio_(audio) {
    for (auto &channel : audio_.channels)
        channel.reserve(channel.size() + expected);
}

void AudioSink::write(const float *data, std::size_t frames) {
    const std::size_t channels = audio_.channels.size();
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> &to = audio_.channels[c];
        for (std::size_t i = 0; i < frames; ++i)
            to.push_back(data[i * channels + c]);
    }
}

} // namespace norvane

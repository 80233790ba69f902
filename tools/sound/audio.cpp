/*
 * Builds silence by filling one vector with zeros and copying it into every channel.
 */
#include "tools/sound/audio.h"

namespace norvane {

Audio silent_audio(double sample_rate, int channels, std::size_t frames) {
    Audio audio;
    audio.sample_rate = sample_rate;
    audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
    return audio;
}

} // namespace norvane

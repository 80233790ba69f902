#include "tools/sound/audio.h"

#include <algorithm>

namespace norvane {

Audio silent_audio(double sample_rate, int channels, std::size_t frames) {
    Audio audio;
    audio.sample_rate = sample_rate;
    audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
    return audio;
}

Audio join_channels(const std::vector<Audio> &parts) {
    Audio joined;
    if (parts.empty()) return joined;
    joined.sample_rate = parts[0].sample_rate;
    std::size_t longest = 0;
    for (const Audio &part : parts)
        longest = std::max(longest, part.frames());
    for (const Audio &part : parts) {
        for (const std::vector<float> &channel : part.channels) {
            joined.channels.push_back(channel);
            joined.channels.back().resize(longest, 0.0f);
        }
    }
    return joined;
}

Audio mix_to_mono(const Audio &audio) {
    Audio mono = silent_audio(audio.sample_rate, 1, audio.frames());
    if (audio.channels.empty()) return mono;
    const float scale = 1.0f / static_cast<float>(audio.channels.size());
    for (const std::vector<float> &channel : audio.channels)
        for (std::size_t i = 0; i < channel.size(); ++i)
            mono.channels[0][i] += channel[i] * scale;
    return mono;
}

} // namespace norvane

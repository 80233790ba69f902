// Audio in memory: channels of float samples at one sample rate.
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

struct Audio {
    double sample_rate = 48000.0;
    std::vector<std::vector<float>> channels; // all of the same length

    int channel_count() const { return static_cast<int>(channels.size()); }
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Audio of `channels` channels of `frames` zeros.
Audio silent_audio(double sample_rate, int channels, std::size_t frames);

} // namespace norvane

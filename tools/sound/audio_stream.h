// Audio in memory as a sound source and a sound sink, so that the in-memory
// API runs through the same block loop as files and pipes.
#pragma once

#include "tools/sound/audio.h"
#include "tools/sound/frame_stream.h"

namespace norvane {

class AudioSource final : public SoundSource {
public:
    // `audio` must outlive the source.
    explicit AudioSource(const Audio &audio) : audio_(audio) {}

    int channels() const override { return audio_.channel_count(); }
    double sample_rate() const override { return audio_.sample_rate; }
    std::optional<std::size_t> length() const override { return audio_.frames(); }
    std::size_t read(float *data, std::size_t frames) override;
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    const Audio &audio_;
    std::size_t position_ = 0;
};

// Collects what is written into `audio`, whose channel count and sample
// rate the caller sets; `expected` frames are reserved up front.
class AudioSink final : public SoundSink {
public:
    AudioSink(Audio &audio, std::size_t expected);
    void write(const float *data, std::size_t frames) override;

private:
    Audio &audio_;
};

} // namespace norvane

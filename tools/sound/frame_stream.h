// Sound that arrives and leaves a piece at a time: what the block loop
// reads from and writes to, whether the other end is a file, a pipe or
// audio held in memory. Frames are interleaved, as sound files hold them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace norvane {

class SoundSource {
public:
    virtual ~SoundSource() = default;

    virtual int channels() const = 0;
    virtual double sample_rate() const = 0;
    // The frames the source will give, when it knows in advance (a file's
    // header does; a pipe does not).
    virtual std::optional<std::size_t> length() const = 0;
    // Up to `frames` frames into `data` (frames * channels() floats); fewer
    // only at the end. Returns the frames read.
    virtual std::size_t read(float *data, std::size_t frames) = 0;
    // Back to the first frame, for another pass; false when the source
    // cannot go back (a pipe).
    virtual bool rewind() = 0;
    // True when reading ahead of the render loop, in a thread of its own,
    // is harmless: every read ends without waiting on another program (a
    // regular file), and only the loop reads the source meanwhile.
    virtual bool can_read_ahead() const { return false; }
};

class SoundSink {
public:
    virtual ~SoundSink() = default;

    // `frames` frames of the sink's channels, interleaved.
    virtual void write(const float *data, std::size_t frames) = 0;
    // True when writing behind the render loop, in a thread of its own, is
    // harmless: every write ends without waiting on another program (a
    // regular file), and only the loop writes the sink meanwhile.
    virtual bool can_write_behind() const { return false; }
};

// A sink that keeps nothing: for a pass that only observes the graph.
class DiscardSink final : public SoundSink {
public:
    void write(const float *, std::size_t) override {}
};

// Passes every sample on multiplied by `scale`.
class ScaledSink final : public SoundSink {
public:
    ScaledSink(SoundSink &to, float scale, int channels)
        : to_(to), scale_(scale), channels_(static_cast<std::size_t>(channels)) {}
    void write(const float *data, std::size_t frames) override {
        scaled_.resize(frames * channels_);
        for (std::size_t i = 0; i < scaled_.size(); ++i)
            scaled_[i] = data[i] * scale_;
        to_.write(scaled_.data(), frames);
    }

private:
    SoundSink &to_;
    float scale_;
    std::size_t channels_;
    std::vector<float> scaled_;
};

} // namespace norvane

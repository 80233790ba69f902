// The caller's array as a sound source and an output array as a sound
// sink, so that the analysis tools stream over arrays a chunk at a time:
// a row-major stereo array of any dtype is converted as it is read, with no
// whole de-interleaved copy, and the output is written where Python gets it.
#pragma once

#include "arrays.h"

#include "tools/sound/frame_stream.h"

#include <cstddef>

namespace norvane::python {

class ArraySource final : public SoundSource {
public:
    // `view` must outlive the source.
    ArraySource(const ArrayView &view, double sample_rate) : view_(view), rate_(sample_rate) {}

    int channels() const override { return view_.channels; }
    double sample_rate() const override { return rate_; }
    std::optional<std::size_t> length() const override { return view_.frames; }
    std::size_t read(float *data, std::size_t frames) override;
    bool rewind() override {
        position_ = 0;
        return true;
    }

private:
    const ArrayView &view_;
    double rate_;
    std::size_t position_ = 0;
};

// Interleaved frames into `out`, `frames` x `channels`; frames past them
// are dropped (none come from the tools, which give their input's length).
class ArraySink final : public SoundSink {
public:
    ArraySink(float *out, std::size_t frames, int channels) : out_(out), frames_(frames), channels_(channels) {}
    void write(const float *data, std::size_t frames) override;
    std::size_t written() const { return written_; }

private:
    float *out_;
    std::size_t frames_;
    int channels_;
    std::size_t written_ = 0;
};

} // namespace norvane::python

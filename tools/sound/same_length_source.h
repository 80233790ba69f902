// A source read again for a later pass must give what the first pass read:
// a file cut short, or grown, between the passes would make the second
// pass work on other sound than the one measured.
#pragma once

#include "tools/sound/frame_stream.h"

#include <cstddef>

namespace norvane {

class SameLengthSource final : public SoundSource {
public:
    // `frames`: what the first pass read.
    SameLengthSource(SoundSource &source, std::size_t frames);

    int channels() const override { return source_.channels(); }
    double sample_rate() const override { return source_.sample_rate(); }
    std::optional<std::size_t> length() const override { return frames_; }
    // Throws norvane::Error when the source ends before or runs past the
    // first pass's length.
    std::size_t read(float *data, std::size_t frames) override;
    bool rewind() override;
    bool can_read_ahead() const override { return source_.can_read_ahead(); }

private:
    [[noreturn]] void changed(std::size_t read) const;

    SoundSource &source_;
    std::size_t frames_;
    std::size_t read_ = 0;
};

} // namespace norvane

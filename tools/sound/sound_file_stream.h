// Sound files as the sources and sinks of the render loop: one reader or
// several side by side (their channels joined in order), a writer, and a
// spool that lets a pipe be read more than once.
#pragma once

#include "tools/sound/frame_stream.h"
#include "tools/sound/sound_reader.h"
#include "tools/sound/sound_writer.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace norvane {

// The channels of several readers side by side, each padded with silence to
// the longest; the readers must share one sample rate (the constructor
// throws InputError naming the file that does not).
class ReaderSource final : public SoundSource {
public:
    explicit ReaderSource(std::vector<SoundReader *> readers);

    int channels() const override { return channels_; }
    double sample_rate() const override { return readers_.at(0)->sample_rate(); }
    std::optional<std::size_t> length() const override;
    std::size_t read(float *data, std::size_t frames) override;
    bool rewind() override;
    bool can_read_ahead() const override;

private:
    std::vector<SoundReader *> readers_;
    std::vector<bool> ended_;
    std::vector<float> part_;
    int channels_ = 0;
};

class WriterSink final : public SoundSink {
public:
    explicit WriterSink(SoundWriter &writer) : writer_(writer) {}
    void write(const float *data, std::size_t frames) override { writer_.write(data, frames); }
    bool can_write_behind() const override { return writer_.writes_regular_file(); }

private:
    SoundWriter &writer_;
};

// An open file with no name, in $TMPDIR (else /tmp): gone when closed,
// even if the process dies. Null when none can be made.
std::FILE *unnamed_temporary_file();

// A source read more than once although it can be read only once (a pipe):
// the first pass copies what it reads into an unnamed temporary file, and
// later passes read that. A source that can rewind is passed through.
class SpooledSource final : public SoundSource {
public:
    explicit SpooledSource(SoundSource &source);
    ~SpooledSource() override;
    SpooledSource(const SpooledSource &) = delete;
    SpooledSource &operator=(const SpooledSource &) = delete;

    // Reads the whole source into the spool now (when it needs one), so
    // that its length is known before the first pass.
    void fill();

    int channels() const override { return source_.channels(); }
    double sample_rate() const override { return source_.sample_rate(); }
    std::optional<std::size_t> length() const override;
    std::size_t read(float *data, std::size_t frames) override;
    bool rewind() override;

private:
    SoundSource &source_;
    std::FILE *spool_ = nullptr; // null while passing through
    bool replaying_ = false;
    std::size_t spooled_ = 0;    // frames in the spool
};

} // namespace norvane

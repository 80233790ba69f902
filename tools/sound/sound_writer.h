// A sound file written block by block, in constant memory, into an
// OutputTarget: a file (its header completed on finish()), or a stream (a
// pipe, standard output, a device), where WAV is written with an unknown
// length as other audio tools write it to pipes.
//
// Integer samples are made here rather than in libsndfile, so that every
// conversion saturates (NaN becomes 0), 16 bits and fewer get TPDF dither,
// and samples beyond full scale are counted: finish() warns with their
// number and the peak.
#pragma once

#include "tools/sound/output_file.h"
#include "tools/sound/sound_format.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvane {

class SoundWriter {
public:
    // Starts writing `format` (see choose_output_format) into `target`,
    // which must outlive the writer. Throws InputError when the format
    // cannot be written there (AIFF or CAF to a pipe, say).
    SoundWriter(OutputTarget &target, const SoundFormat &format);
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    const SoundFormat &format() const { return format_; }
    // True when the target is a regular file (see OutputTarget).
    bool writes_regular_file() const { return target_.regular_file(); }

    // Writes `frames` interleaved frames (format().channels floats each);
    // throws norvane::Error naming the target when writing fails.
    void write(const float *interleaved, std::size_t frames);

    // Completes the file (header, trailer) and warns about clipping; the
    // caller then commits the target, once every output of the run is
    // complete. Throws norvane::Error naming the target.
    void finish();

    std::uint64_t frames_written() const { return frames_written_; }
    std::uint64_t clipped_samples() const { return clipped_; }
    // The largest magnitude among the finite samples given.
    float peak() const { return peak_; }

private:
    void write_integers(const float *interleaved, std::size_t frames);
    void measure(const float *samples, std::size_t count);
    [[noreturn]] void fail();

    struct Handle;
    OutputTarget &target_;
    SoundFormat format_;
    std::unique_ptr<Handle> handle_;
    int bits_ = 0; // integer bits made here; 0 when libsndfile takes the floats
    std::vector<int> integers_;
    // Never zero, and apart.
    std::array<std::uint64_t, 4> dither_lanes_{0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull,
                                               0x2545f4914f6cdd1dull};
    std::uint64_t frames_written_ = 0;
    std::uint64_t clipped_ = 0;
    float peak_ = 0.0f;
    bool finished_ = false;
};

} // namespace norvane

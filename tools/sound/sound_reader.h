// A sound file read block by block, in constant memory: a file, "-" for
// standard input, or a FIFO. It counts the samples that are not finite and
// notices a file that ends before its header says; both are warnings
// (through warn()) once the stream has been read to its end, and the run
// goes on.
#pragma once

#include "tools/sound/sound_format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvane {

class SoundReader {
public:
    // Throws InputError naming the file when it is missing, a directory, or
    // not audio libsndfile reads. From a pipe, WAV, AU, Ogg and MP3 stream;
    // other types are copied into a temporary file first (see pipe_input.h).
    explicit SoundReader(const std::string &path);
    ~SoundReader();
    SoundReader(const SoundReader &) = delete;
    SoundReader &operator=(const SoundReader &) = delete;

    // The name as given, and as shown in messages ("standard input" for "-").
    const std::string &path() const { return path_; }
    std::string display_name() const;
    const SoundFormat &format() const { return format_; }
    int channels() const { return format_.channels; }
    double sample_rate() const { return format_.sample_rate; }
    // The frames the header announces; none for a stream of unknown length.
    std::optional<std::uint64_t> frames() const { return frames_; }
    // True for a file that can be read again from its start (rewind()),
    // also a pipe copied into a temporary file.
    bool seekable() const { return seekable_; }
    // True when the name given is a regular file (not a pipe, FIFO or
    // terminal): reading it never waits on another program.
    bool regular_file() const { return regular_file_; }

    // Reads up to `frames` frames, interleaved (channels() floats each), into
    // `interleaved`; returns the frames read, 0 at the end. Throws
    // InputError when the data cannot be decoded.
    std::size_t read(float *interleaved, std::size_t frames);

    // Back to the first frame for another pass; throws InputError for a
    // stream (a pipe cannot be read twice).
    void rewind();

    std::uint64_t frames_read() const { return frames_read_; }
    std::uint64_t non_finite_samples() const { return non_finite_; }
    // The frame of the first sample that is not finite, if any.
    std::optional<std::uint64_t> first_non_finite_frame() const { return first_non_finite_; }
    // True once the end is reached early: the header promised more frames.
    bool truncated() const { return truncated_; }

private:
    void reached_end();

    struct Handle;
    std::string path_;
    std::unique_ptr<Handle> handle_;
    SoundFormat format_;
    std::optional<std::uint64_t> frames_;
    bool seekable_ = false;
    bool regular_file_ = false;
    bool header_too_long_ = false; // the header's length is more than the file holds
    std::uint64_t frames_read_ = 0;
    std::uint64_t position_ = 0; // frame of the next read within this pass
    std::uint64_t non_finite_ = 0;
    std::optional<std::uint64_t> first_non_finite_;
    bool truncated_ = false;
    bool warned_ = false;
};

} // namespace norvane

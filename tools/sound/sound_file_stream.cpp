/*
 * Joins several sound files into one source, and lets a source that cannot go back be read again.
 * ReaderSource lays the channels of its readers side by side in each frame. SpooledSource tries
 * rewind() on what it wraps and, if refused, copies each block it passes on into a temporary file;
 * its own first rewind() completes that copy, and later reads come from the copy alone.
 */
#include "tools/sound/sound_file_stream.h"

#include "tools/graph/input_error.h"
#include "tools/sound/temporary_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cerrno>
#include <cstring>

namespace norvane {

// The name is unlinked at once, so the file goes when its stream is closed, even if the process is
// killed.
std::FILE *unnamed_temporary_file() {
    std::string pattern = temporary_directory() + "/norvane-spool-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
    std::FILE *file = ::fdopen(fd, "w+b");
    if (!file) ::close(fd);
    return file;
}

ReaderSource::ReaderSource(std::vector<SoundReader *> readers)
    : readers_(std::move(readers)), ended_(readers_.size(), false) {
    if (readers_.empty()) throw InputError("no input sound file");
    for (const SoundReader *reader : readers_) {
        if (reader->sample_rate() != readers_[0]->sample_rate())
            throw InputError(reader->display_name() + ": its sample rate is " +
                             std::to_string(static_cast<int>(reader->sample_rate())) + " Hz, but " +
                             readers_[0]->display_name() + " is at " +
                             std::to_string(static_cast<int>(readers_[0]->sample_rate())) +
                             " Hz; the inputs must share one rate");
        channels_ += reader->channels();
    }
}

std::optional<std::size_t> ReaderSource::length() const {
    std::size_t longest = 0;
    for (const SoundReader *reader : readers_) {
        const auto frames = reader->frames();
        // One unknown length makes the whole unknown, as that input could turn out to be the
        // longest.
        if (!frames) return std::nullopt;
        longest = std::max(longest, static_cast<std::size_t>(*frames));
    }
    return longest;
}

std::size_t ReaderSource::read(float *data, std::size_t frames) {
    const auto total = static_cast<std::size_t>(channels_);
    if (readers_.size() == 1) {
        // One file: its frames are already laid out as the source's.
        std::size_t got = 0;
        while (!ended_[0] && got < frames) {
            const std::size_t count = readers_[0]->read(data + got * total, frames - got);
            // Keeps a reader that gave 0 from being asked again until rewind().
            if (count == 0) ended_[0] = true;
            got += count;
        }
        return got;
    }
    std::size_t longest = 0;
    std::size_t first = 0;
    // Leaves silence in the channels of an input that ends before the longest.
    std::fill_n(data, frames * total, 0.0f);
    for (std::size_t r = 0; r < readers_.size(); ++r) {
        SoundReader &reader = *readers_[r];
        const auto channels = static_cast<std::size_t>(reader.channels());
        part_.resize(frames * channels);
        // A reader may give fewer frames than asked before its end (a pipe
        // delivers what has arrived); only 0 ends it.
        std::size_t got = 0;
        while (!ended_[r] && got < frames) {
            const std::size_t count = reader.read(part_.data() + got * channels, frames - got);
            if (count == 0) ended_[r] = true;
            got += count;
        }
        // With a stereo and a mono input, total is 3: the stereo samples of frame i go to data[3i]
        // and data[3i + 1], and the mono one, with first at 2, to data[3i + 2].
        for (std::size_t i = 0; i < got; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                data[i * total + first + c] = part_[i * channels + c];
        longest = std::max(longest, got);
        first += channels;
    }
    return longest;
}

bool ReaderSource::can_read_ahead() const {
    for (const SoundReader *reader : readers_)
        if (!reader->regular_file()) return false;
    return true;
}

bool ReaderSource::rewind() {
    // All are asked before any is moved, so a refusal leaves every reader where it was.
    for (const SoundReader *reader : readers_)
        if (!reader->seekable()) return false;
    for (std::size_t r = 0; r < readers_.size(); ++r) {
        readers_[r]->rewind();
        ended_[r] = false;
    }
    return true;
}

SpooledSource::SpooledSource(SoundSource &source) : source_(source) {
    // When this succeeds spool_ stays null, which sends every later call straight to the source.
    if (source_.rewind()) return;
    spool_ = unnamed_temporary_file();
    if (!spool_) throw Error("cannot make a temporary file to hold the input in " + temporary_directory_text() + ": " +
                                 std::strerror(errno));
}

SpooledSource::~SpooledSource() {
    if (spool_) std::fclose(spool_);
}

// Reads the source to its end through read(), which does the spooling, then goes back to the
// start.
void SpooledSource::fill() {
    if (!spool_ || replaying_) return;
    std::vector<float> chunk(4096 * static_cast<std::size_t>(std::max(channels(), 1)));
    while (read(chunk.data(), 4096) > 0) {
    }
    rewind();
}

std::optional<std::size_t> SpooledSource::length() const {
    if (!spool_) return source_.length();
    // Once the copy is complete its length is known exactly, even if the source could not tell its
    // own.
    if (replaying_) return spooled_;
    return source_.length();
}

std::size_t SpooledSource::read(float *data, std::size_t frames) {
    const auto width = sizeof(float) * static_cast<std::size_t>(channels());
    if (spool_ && replaying_) return std::fread(data, width, frames, spool_);
    const std::size_t got = source_.read(data, frames);
    if (spool_ && got > 0) {
        if (std::fwrite(data, width, got, spool_) != got)
            throw Error(std::string("cannot hold the input in a temporary file: ") + std::strerror(errno));
        spooled_ += got;
    }
    return got;
}

bool SpooledSource::rewind() {
    if (!spool_) return source_.rewind();
    if (std::fflush(spool_) != 0) throw Error("cannot hold the input in a temporary file: " + std::string(std::strerror(errno)));
    // Must run before replaying_ is set, while read() still takes from the source and writes the
    // spool. If 3000 of 10000 frames were read so far, this copies the other 7000.
    if (!replaying_) {
        // Whatever the first pass left unread belongs in the spool too.
        std::vector<float> chunk(4096 * static_cast<std::size_t>(std::max(channels(), 1)));
        while (read(chunk.data(), 4096) > 0) {
        }
        std::fflush(spool_);
    }
    replaying_ = true;
    // A stream that was written needs a repositioning before it is read; this gives it.
    std::rewind(spool_);
    return true;
}

} // namespace norvane

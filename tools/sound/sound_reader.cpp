#include "tools/sound/sound_reader.h"

#include "tools/graph/input_error.h"
#include "tools/sound/sndfile_open.h"
#include "tools/sound/pipe_input.h"
#include "tools/graph/warning.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace norvane {

namespace {

// Writers that cannot seek back put a length they never reach in a WAV or
// AIFF header (sox writes 0x7ffff000 to a pipe, others 0xffffffff): such a
// header means "unknown", not a promise the file breaks.
constexpr std::uint64_t unknown_length_bytes = 0x7fff0000;

std::uint64_t bytes_per_sample(int subtype) {
    if (const int bits = integer_bits(subtype)) return static_cast<std::uint64_t>((bits + 7) / 8);
    return (subtype & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE ? 8 : 4;
}

// libsndfile shortens the data of a file whose header claims more than the
// file holds and logs "data : 96000 (should be 49956)" (WAV) or "Chunk size
// 96008 > file length 50000" (AIFF); nothing else tells the caller.
bool log_shows_short_file(SNDFILE *file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char *line = log; *line;) {
        const char *end = std::strchr(line, '\n');
        const std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
        const auto claimed_at = text.find_first_of("0123456789");
        for (const char *marker : {"(should be ", "> file length "}) {
            const auto at = text.find(marker);
            if (at == std::string::npos || claimed_at == std::string::npos || claimed_at > at) continue;
            const std::uint64_t claimed = std::strtoull(text.c_str() + claimed_at, nullptr, 10);
            const std::uint64_t actual = std::strtoull(text.c_str() + at + std::strlen(marker), nullptr, 10);
            if (claimed > actual && claimed < unknown_length_bytes) return true;
        }
        if (!end) break;
        line = end + 1;
    }
    return false;
}

// NaNs and infinities have every exponent bit set. Tested on the bits, in
// two vectors of four lanes held in registers, the count has no branch and
// no store: it runs over every sample read. (Lanes in an array, left to
// the compiler, went through memory at every step.)
std::size_t count_non_finite(const float *samples, std::size_t count) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::uint32_t exponent = 0x7f800000u;
    Lanes low = {}, high = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Lanes a, b;
        std::memcpy(&a, samples + i, sizeof a);
        std::memcpy(&b, samples + i + 4, sizeof b);
        // A lane's comparison is all ones (-1) where true.
        low -= reinterpret_cast<Lanes>((a & exponent) == exponent);
        high -= reinterpret_cast<Lanes>((b & exponent) == exponent);
    }
    const Lanes sums = low + high;
    std::uint32_t lanes[4];
    std::memcpy(lanes, &sums, sizeof lanes);
    std::size_t bad = 0;
    for (const std::uint32_t lane : lanes)
        bad += lane;
    for (; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bad += (bits & exponent) == exponent ? 1u : 0u;
    }
    return bad;
}

} // namespace

namespace {

// Standard input that was closed when the program started is open on the
// null device for writing only (cli/process_setup.h), which reads fail on.
void check_standard_input() {
    struct stat info {};
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || ::fstat(STDIN_FILENO, &info) != 0 || (flags & O_ACCMODE) == O_WRONLY)
        throw InputError("standard input: is closed; give the sound file by name, or a file or pipe on standard input");
    if (S_ISDIR(info.st_mode)) throw InputError("standard input: is a directory, not a sound file");
}

} // namespace

struct SoundReader::Handle {
    int fd = -1;
    bool owns_fd = false;
    std::unique_ptr<PipeInput> pipe;
    SNDFILE *file = nullptr;
    ~Handle() {
        if (file) sf_close(file);
        pipe.reset();
        if (owns_fd) ::close(fd);
    }
};

SoundReader::SoundReader(const std::string &path) : path_(path), handle_(std::make_unique<Handle>()) {
    if (path_ == "-") {
        handle_->fd = STDIN_FILENO;
        check_standard_input();
    } else {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) throw InputError(path_ + ": no such sound file");
            throw InputError(path_ + ": cannot read it: " + std::strerror(errno));
        }
        if (S_ISDIR(info.st_mode)) throw InputError(path_ + ": is a directory, not a sound file");
        // A FIFO's open waits for its writer, as any reader's does.
        handle_->fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle_->fd < 0) throw InputError(path_ + ": cannot read it: " + std::strerror(errno));
        handle_->owns_fd = true;
    }
    struct stat info {};
    seekable_ = ::fstat(handle_->fd, &info) == 0 && S_ISREG(info.st_mode);
    regular_file_ = seekable_;
    int sound_fd = handle_->fd;
    if (!seekable_) {
        handle_->pipe = std::make_unique<PipeInput>(handle_->fd, display_name().c_str());
        sound_fd = handle_->pipe->fd();
        seekable_ = handle_->pipe->seekable();
    }

    SF_INFO sf{};
    handle_->file = open_sound_fd(sound_fd, SFM_READ, &sf);
    if (!handle_->file) {
        const std::string why = sf_strerror(nullptr);
        throw InputError(display_name() + ": cannot read it as audio: " + why);
    }
    if (sf.channels < 1 || sf.samplerate < 1) throw InputError(display_name() + ": the file holds no audio channels");
    format_.sample_rate = sf.samplerate;
    format_.channels = sf.channels;
    format_.major = sf.format & SF_FORMAT_TYPEMASK;
    format_.subtype = sf.format & SF_FORMAT_SUBMASK;

    const auto announced = static_cast<std::uint64_t>(std::max<sf_count_t>(sf.frames, 0));
    const std::uint64_t bytes = announced * bytes_per_sample(format_.subtype) * static_cast<std::uint64_t>(sf.channels);
    const bool sized_container = format_.major == SF_FORMAT_WAV || format_.major == SF_FORMAT_WAVEX ||
                                 format_.major == SF_FORMAT_AIFF;
    if (seekable_ || (announced < (std::uint64_t{1} << 40) && !(sized_container && bytes >= unknown_length_bytes)))
        frames_ = announced;
    header_too_long_ = seekable_ && log_shows_short_file(handle_->file);
}

SoundReader::~SoundReader() = default;

std::string SoundReader::display_name() const { return path_ == "-" ? "standard input" : path_; }

std::size_t SoundReader::read(float *interleaved, std::size_t frames) {
    if (frames == 0) return 0;
    const sf_count_t got = sf_readf_float(handle_->file, interleaved, static_cast<sf_count_t>(frames));
    if (got < 0) throw InputError(display_name() + ": cannot read its samples: " + sf_strerror(handle_->file));
    const auto count = static_cast<std::size_t>(got);
    // Frames and bad samples count once, when first read: a pass after one
    // that stopped short reads the same ones again, then, within a piece
    // that need not begin where the earlier pass stopped, new ones.
    if (position_ + count > frames_read_) {
        const auto width = static_cast<std::size_t>(format_.channels);
        const std::size_t seen = static_cast<std::size_t>(frames_read_ - std::min(position_, frames_read_));
        const float *fresh = interleaved + seen * width;
        const std::size_t fresh_samples = (count - seen) * width;
        const std::size_t bad = count_non_finite(fresh, fresh_samples);
        if (bad > 0 && !first_non_finite_)
            for (std::size_t i = 0; i < fresh_samples; ++i)
                if (!std::isfinite(fresh[i])) {
                    first_non_finite_ = frames_read_ + i / width;
                    break;
                }
        non_finite_ += bad;
        frames_read_ = position_ + count;
    }
    position_ += count;
    if (count == 0) reached_end();
    return count;
}

void SoundReader::reached_end() {
    if (warned_) return;
    warned_ = true;
    const bool decode_failed = sf_error(handle_->file) != SF_ERR_NO_ERROR;
    truncated_ = header_too_long_ || (frames_ && frames_read_ < *frames_) || decode_failed;
    if (non_finite_ > 0) {
        char when[64];
        std::snprintf(when, sizeof when, "%.6g s", static_cast<double>(*first_non_finite_) / format_.sample_rate);
        warn(display_name() + ": " + std::to_string(non_finite_) +
             (non_finite_ == 1 ? " sample is" : " samples are") + " not finite (NaN or infinite), the first at frame " +
             std::to_string(*first_non_finite_) + " (" + when + "); they are passed on as they are");
    }
    if (truncated_) {
        std::string text = display_name() + ": the file ends before its header says; " +
                           std::to_string(frames_read_) + " frames read";
        if (frames_ && *frames_ > frames_read_) text += " of the " + std::to_string(*frames_) + " it announces";
        if (decode_failed) text += std::string(" (") + sf_strerror(handle_->file) + ")";
        warn(text);
    }
}

void SoundReader::rewind() {
    if (!seekable_) throw InputError(display_name() + ": a stream cannot be read twice; give a file");
    if (sf_seek(handle_->file, 0, SEEK_SET) != 0)
        throw InputError(display_name() + ": cannot go back to its start: " + sf_strerror(handle_->file));
    position_ = 0;
}

} // namespace norvane

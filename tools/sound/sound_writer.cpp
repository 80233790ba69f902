#include "tools/sound/sound_writer.h"

#include "tools/graph/input_error.h"
#include "tools/sound/sndfile_open.h"
#include "tools/graph/warning.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace norvane {

namespace {

void put_le(std::string &bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The header of a WAV stream whose length is not known when it starts: a
// pipe cannot be rewound to fill it in afterwards. The sizes are the ones
// sox writes in that case, which readers take for "until the end".
std::string wav_stream_header(const SoundFormat &format, int bits_per_sample, bool floating) {
    constexpr std::uint32_t unknown_data = 0x7ffff000;
    const auto channels = static_cast<std::uint32_t>(format.channels);
    const auto rate = static_cast<std::uint32_t>(format.sample_rate);
    const std::uint32_t block = channels * static_cast<std::uint32_t>(bits_per_sample / 8);
    std::string header = "RIFF";
    put_le(header, unknown_data + 36, 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, floating ? 3 : 1, 2); // IEEE float or PCM
    put_le(header, channels, 2);
    put_le(header, rate, 4);
    put_le(header, rate * block, 4);
    put_le(header, block, 2);
    put_le(header, static_cast<std::uint32_t>(bits_per_sample), 2);
    header += "data";
    put_le(header, unknown_data, 4);
    return header;
}

// Bits per sample of the sample types a WAV stream header can announce; 0
// for the others.
int wav_stream_bits(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 0;
    }
}

std::string decibels(float peak) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4g (%+.2f dBFS)", static_cast<double>(peak),
                  20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

// Samples count as clipped beyond full scale by more than a 16-bit step: a
// file normalised to full scale comes back from a round trip through the
// transforms a few float roundings above 1.0, which is no clipping to warn
// of, though it is saturated like the rest.
constexpr float clip_level = 1.0f + 1.0f / 32768;

// Triangular dither of one step's width either way: the difference of two
// uniform numbers, the two halves of one draw of a xorshift64* generator.
double tpdf(std::uint64_t &state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t draw = state * 0x2545f4914f6cdd1dull;
    return (static_cast<double>(static_cast<std::uint32_t>(draw >> 32)) -
            static_cast<double>(static_cast<std::uint32_t>(draw))) * 0x1p-32;
}

} // namespace

// A stream that is a file, appended to or written from where another program
// left it (`>> out.wav`): libsndfile takes a descriptor that is not at the
// file's start for a file embedded in another, which it cannot write, so
// the samples reach it through calls that write on, from wherever it is.
struct AppendedStream {
    OutputTarget *target = nullptr;
    sf_count_t written = 0;

    static sf_count_t length(void *self) { return static_cast<AppendedStream *>(self)->written; }
    static sf_count_t seek(sf_count_t offset, int whence, void *self) {
        const sf_count_t at = static_cast<AppendedStream *>(self)->written;
        // Only where it is: nothing written can be gone back to.
        if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == at) ||
            (whence == SEEK_END && offset == 0))
            return at;
        return -1;
    }
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    static sf_count_t write(const void *data, sf_count_t count, void *self) {
        auto *stream = static_cast<AppendedStream *>(self);
        if (count <= 0) return 0;
        if (const int error_number = stream->target->try_write_all(data, static_cast<std::size_t>(count))) {
            errno = error_number;
            return 0;
        }
        stream->written += count;
        return count;
    }
    static sf_count_t tell(void *self) { return static_cast<AppendedStream *>(self)->written; }
};

struct SoundWriter::Handle {
    SNDFILE *file = nullptr;
    AppendedStream appended;
    ~Handle() {
        if (file) sf_close(file);
    }
};

SoundWriter::SoundWriter(OutputTarget &target, const SoundFormat &format)
    : target_(target), format_(format), handle_(std::make_unique<Handle>()) {
    bits_ = integer_bits(format_.subtype);
    SF_INFO info{};
    info.samplerate = static_cast<int>(format_.sample_rate);
    info.channels = format_.channels;
    info.format = format_.major | format_.subtype;
    const bool wav = format_.major == SF_FORMAT_WAV || format_.major == SF_FORMAT_WAVEX;
    if (!target_.seekable() && !wav && !can_stream(format_.major))
        throw InputError(target_.display_name() + ": " + container_name(format_.major) +
                         " cannot be written to a stream; WAV, AU and Ogg can (--type)");
    if (!target_.seekable() && wav) {
        const int bits = wav_stream_bits(format_.subtype);
        if (bits == 0)
            throw InputError(target_.display_name() + ": WAV with " + sample_type_name(format_.subtype) +
                             " samples cannot be written to a stream; use --bits");
        const bool floating = format_.subtype == SF_FORMAT_FLOAT || format_.subtype == SF_FORMAT_DOUBLE;
        target_.write_all(wav_stream_header(format_, bits, floating).data(), 44);
        info.format = SF_FORMAT_RAW | format_.subtype | SF_ENDIAN_LITTLE;
    }
    errno = 0;
    if (!target_.seekable() && target_.regular_file() && wav) {
        static SF_VIRTUAL_IO calls{AppendedStream::length, AppendedStream::seek, AppendedStream::read,
                                   AppendedStream::write, AppendedStream::tell};
        handle_->appended.target = &target_;
        handle_->file = sf_open_virtual(&calls, SFM_WRITE, &info, &handle_->appended);
    } else {
        handle_->file = open_sound_fd(target_.fd(), SFM_WRITE, &info);
    }
    if (!handle_->file) {
        const int error_number = errno;
        const std::string why = sf_strerror(nullptr);
        // A header the target refuses (a full disk) is a failure to write,
        // not a format it cannot take.
        if (sf_error(nullptr) == SF_ERR_SYSTEM && error_number != 0)
            throw_write_error(target_.display_name(), error_number);
        if (!target_.seekable())
            throw InputError(target_.display_name() + ": " + container_name(format_.major) +
                             " cannot be written to a stream (" + why + "); WAV, AU and Ogg can (--type)");
        throw InputError(target_.display_name() + ": cannot write " + container_name(format_.major) + ": " + why);
    }
    // libsndfile's PEAK chunk carries the time of writing: without it the
    // same render gives the same bytes.
    sf_command(handle_->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

SoundWriter::~SoundWriter() = default;

void SoundWriter::fail() {
    const int error_number = errno;
    if (error_number != 0) throw_write_error(target_.display_name(), error_number);
    throw Error(target_.display_name() + ": cannot write: " + sf_strerror(handle_->file));
}

void SoundWriter::write(const float *interleaved, std::size_t frames) {
    if (frames == 0) return;
    if (bits_ > 0) {
        write_integers(interleaved, frames);
    } else {
        errno = 0;
        if (sf_writef_float(handle_->file, interleaved, static_cast<sf_count_t>(frames)) !=
            static_cast<sf_count_t>(frames))
            fail();
    }
    frames_written_ += frames;
    target_.written();
}

// The peak of the finite samples and the count of those beyond full scale,
// in a pass of their own that has no branch to mispredict.
void SoundWriter::measure(const float *samples, std::size_t count) {
    float peak = peak_;
    std::uint64_t clipped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // False for NaN, and the infinities are no peak.
        peak = magnitude <= std::numeric_limits<float>::max() && magnitude > peak ? magnitude : peak;
        clipped += magnitude > clip_level ? 1 : 0;
    }
    peak_ = peak;
    clipped_ += clipped;
}

// Full scale (1.0) is 2^(bits-1) steps; each sample is rounded half up,
// after TPDF dither for 16 bits and fewer, saturated to the type's range
// (NaN becomes 0) and handed to libsndfile as a 32-bit integer whose top
// `bits` bits are the sample. Saturating before rounding gives the same
// steps as after, and lets the rounding be one conversion of a sum that is
// never negative, which truncates as floor() would, in place of floor()'s
// longer sequence without SSE4.1 and a second clamp. The sums are exact in
// double: a float sample, or a 16-bit one with the dither's 32 bits of
// fraction, fits in its 53 bits.
void SoundWriter::write_integers(const float *interleaved, std::size_t frames) {
    const std::size_t count = frames * static_cast<std::size_t>(format_.channels);
    integers_.resize(std::max(integers_.size(), count));
    measure(interleaved, count);
    const double scale = std::ldexp(1.0, bits_ - 1);
    const double low = -scale, high = scale - 1.0;
    const double shift = scale + 0.5;
    const std::int64_t offset = std::int64_t{1} << (bits_ - 1);
    const std::int64_t step = std::int64_t{1} << (32 - bits_);
    const auto convert = [&](float x, double dither) {
        const double value = x == x ? std::clamp(static_cast<double>(x) * scale + dither, low, high) : 0.0;
        return static_cast<int>((static_cast<std::int64_t>(value + shift) - offset) * step);
    };
    int *out = integers_.data();
    std::size_t i = 0;
    if (bits_ <= 16) {
        // Four generators, each of whose numbers gives both uniforms of a
        // sample's dither: the samples do not wait on one another's.
        auto [a, b, c, d] = dither_lanes_;
        for (; i + 4 <= count; i += 4) {
            out[i] = convert(interleaved[i], tpdf(a));
            out[i + 1] = convert(interleaved[i + 1], tpdf(b));
            out[i + 2] = convert(interleaved[i + 2], tpdf(c));
            out[i + 3] = convert(interleaved[i + 3], tpdf(d));
        }
        for (; i < count; ++i)
            out[i] = convert(interleaved[i], tpdf(a));
        dither_lanes_ = {a, b, c, d};
    }
    for (; i < count; ++i)
        out[i] = convert(interleaved[i], 0.0);
    errno = 0;
    if (sf_writef_int(handle_->file, integers_.data(), static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames))
        fail();
}

void SoundWriter::finish() {
    if (finished_) return;
    finished_ = true;
    SNDFILE *file = handle_->file;
    handle_->file = nullptr;
    errno = 0;
    if (sf_close(file) != 0) {
        const int error_number = errno;
        throw Error(target_.display_name() + ": cannot finish writing" +
                    (error_number ? std::string(": ") + std::strerror(error_number) : std::string()));
    }
    if (clipped_ > 0)
        warn(target_.display_name() + ": " + std::to_string(clipped_) +
             (clipped_ == 1 ? " sample" : " samples") + " beyond full scale clipped to " +
             sample_type_name(format_.subtype) + "; the peak is " + decibels(peak_));
}

} // namespace norvane

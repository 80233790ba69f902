/*
 * Moves audio between libsndfile, which works on interleaved samples (one value per channel, frame
 * after frame), and Audio, which keeps one array per channel. Reading takes the format from the
 * file itself, while writing picks it from an extension. Failures the user can cure by changing an
 * input or a name throw InputError, and failures while writing throw Error, which main() turns
 * into exit status 2 and 1.
 */
#include "sound_file.h"

#include "input_error.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

namespace norvane {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Lower-cased text after the last dot, without the dot. A dot before the last slash belongs to a
// directory, so "a.d/take" gives an empty string, as does "take.".
std::string extension_of(const std::string &path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Returns 0 for an extension that cannot be written, which check_writable_format relies on.
int format_for(const std::string &path) {
    const std::string extension = extension_of(path);
    if (extension.empty() || extension == "wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (extension == "aif" || extension == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (extension == "caf") return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    if (extension == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

} // namespace

Audio read_sound_file(const std::string &path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw InputError(path + ": no such sound file");
    // libsndfile wants the format field zero when opening for reading, hence the braces.
    SF_INFO info{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw InputError(path + ": cannot read it as audio: " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) throw InputError(path + ": the file holds no audio channels");

    const auto channels = static_cast<std::size_t>(info.channels);
    // Clamped before use as a size: -1 cast to std::size_t would be a huge count.
    const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0));
    std::vector<float> interleaved(frames * channels);
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), static_cast<sf_count_t>(frames));
    if (got < 0) throw InputError(path + ": cannot read its samples: " + sf_strerror(file.get()));

    // Sized by the frames delivered, not those the header announced, so a short read adds no
    // silence at the end.
    Audio audio = silent_audio(info.samplerate, info.channels, static_cast<std::size_t>(got));
    // In a stereo file, frame 3 of channel 1 sits at 3 * 2 + 1 = 7.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i)
        for (std::size_t c = 0; c < channels; ++c)
            audio.channels[c][i] = interleaved[i * channels + c];
    return audio;
}

Audio read_sound_files(const std::vector<std::string> &paths) {
    std::vector<Audio> parts;
    for (const std::string &path : paths) {
        parts.push_back(read_sound_file(path));
        // The first file is compared with itself and passes; a mismatch stops the loop before
        // later files are read.
        if (parts.back().sample_rate != parts[0].sample_rate)
            throw InputError(path + ": its sample rate is " + std::to_string(int(parts.back().sample_rate)) +
                             " Hz, but " + paths[0] + " is at " + std::to_string(int(parts[0].sample_rate)) +
                             " Hz; the inputs must share one rate");
    }
    return join_channels(parts);
}

void check_writable_format(const std::string &path) {
    if (format_for(path) == 0)
        throw InputError(path + ": cannot write ." + extension_of(path) +
                         " files; name the output .wav, .flac, .aiff or .caf");
}

void write_sound_file(const std::string &file_path, const std::string &name, const Audio &audio) {
    check_writable_format(name);
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sample_rate);
    info.channels = audio.channel_count();
    info.format = format_for(name);
    if (!sf_format_check(&info))
        throw InputError(name + ": this format cannot hold " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.samplerate) + " Hz");
    SndfileHandle file(sf_open(file_path.c_str(), SFM_WRITE, &info));
    if (!file) throw Error(name + ": cannot write: " + sf_strerror(nullptr));
    // Matters for FLAC's integer samples: a value beyond full scale is clipped instead of wrapping
    // round.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const std::size_t channels = audio.channels.size();
    const std::size_t frames = audio.frames();
    std::vector<float> interleaved(frames * channels);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            interleaved[i * channels + c] = audio.channels[c][i];
    const sf_count_t written = sf_writef_float(file.get(), interleaved.data(), static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) throw Error(name + ": cannot write: " + sf_strerror(file.get()));
    // Closed by hand because the deleter drops sf_close's result, and the last data may fail to go
    // out only here. release() keeps the deleter from closing it twice.
    if (sf_close(file.release()) != 0) throw Error(name + ": cannot finish writing");
}

} // namespace norvane

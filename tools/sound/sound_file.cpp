/*
 * Moves sound between files and memory in blocks. Reading splits interleaved frames into one array
 * per channel; every way of writing comes down to write_sound(), which pulls blocks from a source
 * until it gives none. Only the overload that takes a path commits, as it owns its target.
 */
#include "tools/sound/sound_file.h"

#include "tools/sound/audio_stream.h"
#include "tools/sound/sound_reader.h"
#include "tools/sound/sound_writer.h"

namespace norvane {

namespace {

constexpr std::size_t block_frames = 4096;

} // namespace

Audio read_sound_file(const std::string &path, SoundFormat *format, const std::function<void()> &between_blocks) {
    SoundReader reader(path);
    if (format) *format = reader.format();
    const auto channels = static_cast<std::size_t>(reader.channels());
    Audio audio = silent_audio(reader.sample_rate(), reader.channels(), 0);
    // The length may be unknown; it only saves regrowing the arrays, and the loop below goes by
    // what is read.
    if (reader.frames())
        for (auto &channel : audio.channels)
            channel.reserve(static_cast<std::size_t>(*reader.frames()));
    std::vector<float> block(block_frames * channels);
    while (const std::size_t got = reader.read(block.data(), block_frames)) {
        // In stereo, the second sample of frame 3 is block[3 * 2 + 1], that is block[7].
        for (std::size_t i = 0; i < got; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                audio.channels[c].push_back(block[i * channels + c]);
        if (between_blocks) between_blocks();
    }
    return audio;
}

void write_sound(OutputTarget &target, SoundSource &source, const SoundFormat &format,
                 const std::function<void()> &between_blocks) {
    SoundWriter writer(target, format);
    std::vector<float> block(block_frames * static_cast<std::size_t>(source.channels()));
    while (const std::size_t frames = source.read(block.data(), block_frames)) {
        writer.write(block.data(), frames);
        if (between_blocks) between_blocks();
    }
    // Comes after the last block and before the commit, which is the caller's.
    writer.finish();
}

void write_sound_file(OutputTarget &target, const Audio &audio, const OutputChoice &choice, const SoundFormat &like) {
    AudioSource source(audio);
    write_sound(target, source,
                choose_output_format(target.name(), choice, like, audio.channel_count(), audio.sample_rate));
}

void write_sound_file(const std::string &path, const Audio &audio, const OutputChoice &choice,
                      const SoundFormat &like) {
    // An exception before commit() destroys the target uncommitted, so a regular file already at
    // `path` stays as it was.
    OutputTarget target(path);
    write_sound_file(target, audio, choice, like);
    target.commit();
}

} // namespace norvane

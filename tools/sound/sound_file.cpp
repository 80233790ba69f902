#include "tools/sound/sound_file.h"

#include "tools/sound/sound_reader.h"
#include "tools/sound/sound_writer.h"

namespace norvane {

namespace {

constexpr std::size_t block_frames = 4096;

} // namespace

Audio read_sound_file(const std::string &path, SoundFormat *format) {
    SoundReader reader(path);
    if (format) *format = reader.format();
    const auto channels = static_cast<std::size_t>(reader.channels());
    Audio audio = silent_audio(reader.sample_rate(), reader.channels(), 0);
    if (reader.frames())
        for (auto &channel : audio.channels)
            channel.reserve(static_cast<std::size_t>(*reader.frames()));
    std::vector<float> block(block_frames * channels);
    while (const std::size_t got = reader.read(block.data(), block_frames))
        for (std::size_t i = 0; i < got; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                audio.channels[c].push_back(block[i * channels + c]);
    return audio;
}

void write_sound_file(OutputTarget &target, const Audio &audio, const OutputChoice &choice, const SoundFormat &like) {
    const SoundFormat format =
        choose_output_format(target.name(), choice, like, audio.channel_count(), audio.sample_rate);
    SoundWriter writer(target, format);
    const auto channels = audio.channels.size();
    std::vector<float> block(block_frames * channels);
    for (std::size_t start = 0; start < audio.frames(); start += block_frames) {
        const std::size_t frames = std::min(block_frames, audio.frames() - start);
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                block[i * channels + c] = audio.channels[c][start + i];
        writer.write(block.data(), frames);
    }
    writer.finish();
}

void write_sound_file(const std::string &path, const Audio &audio, const OutputChoice &choice,
                      const SoundFormat &like) {
    OutputTarget target(path);
    write_sound_file(target, audio, choice, like);
    target.commit();
}

} // namespace norvane

/*
 * Renders audio held in memory by wrapping the input as a source and the result as a sink for the
 * streaming loop, with one lane that takes the whole input.
 */
#include "tools/render/render.h"

#include "tools/sound/audio_stream.h"
#include "tools/render/stream_render.h"

namespace norvane {

std::uint64_t blocks_for(std::size_t frames, int block_size) {
    const auto block = static_cast<std::uint64_t>(block_size);
    // Rounds up, so a partial block counts: 1000 frames at block size 64 need 16.
    return (frames + block - 1) / block;
}

Audio render(BuiltGraph &built, const Audio &input, const RenderOptions &options) {
    const std::vector<Lane> lanes{whole_input_lane(built, input.channel_count())};
    Audio output = silent_audio(input.sample_rate, output_channels(lanes), 0);
    AudioSource source(input);
    AudioSink sink(output, input.frames() + options.tail_frames);
    StreamOptions stream;
    stream.tail_frames = options.tail_frames;
    stream.after_block = options.after_block;
    render_stream(lanes, source, sink, stream);
    return output;
}

} // namespace norvane

/*
 * Cuts a span of seconds out of a source by reading forward block by block, dropping the frames
 * before the span and splitting the interleaved rest into channels. The bounds are checked before
 * any read, so a refused stretch consumes nothing. The loop counts frames from zero, so the source
 * must stand at its start on entry.
 */
#include "tools/sound/sound_stretch.h"

#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norvane {

void check_stretch(const Stretch &stretch, const std::string &name) {
    for (const double seconds : {stretch.start, stretch.end})
        if (!std::isfinite(seconds) || seconds < 0.0)
            throw InputError(name + ": the start and end must be seconds, 0 or more");
    if (!(stretch.end > stretch.start)) throw InputError(name + ": the end must be after the start");
}

Audio read_stretch(SoundSource &input, const Stretch &stretch, const std::string &name) {
    check_stretch(stretch, name);
    const double rate = input.sample_rate();
    const std::size_t length = input.length().value_or(0);
    // Compared in seconds first, so that no huge end is rounded to an
    // integer it does not fit.
    if (stretch.end * rate >= static_cast<double>(length) + 0.5)
        throw InputError(name + ": the input is only " + format_number(static_cast<float>(length / rate)) + " s long");
    const auto from = static_cast<std::size_t>(std::llround(stretch.start * rate));
    const auto to = std::min(length, static_cast<std::size_t>(std::llround(stretch.end * rate)));
    const auto channels = static_cast<std::size_t>(input.channels());
    // The inner min keeps the unsigned subtraction from wrapping should `from` exceed `to`.
    Audio noise = silent_audio(rate, input.channels(), to - std::min(from, to));
    std::vector<float> block(4096 * channels);
    for (std::size_t at = 0; at < to;) {
        const std::size_t n = input.read(block.data(), std::min<std::size_t>(4096, to - at));
        // A source that ends early leaves the remaining samples as silent_audio made them.
        if (n == 0) break;
        // With `from` 5000 and full blocks, frame 904 of the second block (4096 + 904) lands at
        // index 0.
        for (std::size_t i = 0; i < n; ++i)
            if (at + i >= from)
                for (std::size_t c = 0; c < channels; ++c) noise.channels[c][at + i - from] = block[i * channels + c];
        at += n;
    }
    input.rewind();
    return noise;
}

} // namespace norvane

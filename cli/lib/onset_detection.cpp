#include "onset_detection.h"

#include "input_error.h"
#include "render_job.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace norvane {

namespace {

// Measured on drum sequences of hydrogen-data's kits (scripts/quality):
// F-measure is flat within 0.002 for rises of 1.35 to 1.5, peak times of
// 30 to 45 ms and gaps of 30 to 60 ms, and falls off outside.
constexpr double rise_ratio = 1.4;    // a new onset must beat the recent peak by this
constexpr double peak_decay_s = 0.04; // how fast the recent peak is forgotten
constexpr double floor_share = 0.2;   // of the measure's 90th percentile
constexpr double default_gap_s = 0.045;

Audio normalised_mono(const Audio &input) {
    Audio mono = mix_to_mono(input);
    float peak = 0.0f;
    for (const float x : mono.channels[0])
        peak = std::max(peak, std::fabs(x));
    if (peak > 0.0f)
        for (float &x : mono.channels[0])
            x /= peak;
    return mono;
}

// The hop as DWT computes it: fraction times frame, whole blocks only.
int hop_samples(const OnsetSettings &s) {
    const float fraction = std::clamp(s.hop, 0.0f, 1.0f);
    const int hop = static_cast<int>(fraction * static_cast<float>(s.frame_size));
    return hop / s.block_size * s.block_size;
}

GraphDesign onset_graph(const OnsetSettings &s, InputSource threshold, float raw, int gap) {
    GraphDesign graph;
    graph.source = "onsets";
    graph.block_size = s.block_size;
    graph.buffers = {s.frame_size};
    graph.units.push_back(
        {"dwt",
         "DWT",
         Rate::audio,
         {InputSource::constant(0), InputSource::channel_of(0, Rate::audio), InputSource::constant(s.hop),
          InputSource::constant(1), InputSource::constant(0), InputSource::constant(static_cast<float>(s.frame_size)),
          InputSource::constant(static_cast<float>(s.wavelet))}});
    graph.units.push_back({"onset",
                           "WT_Onset",
                           Rate::control,
                           {InputSource::unit_output("dwt"), threshold, InputSource::constant(static_cast<float>(gap)),
                            InputSource::constant(raw)}});
    graph.outputs = {"dwt", "onset"};
    return graph;
}

// Output channels of onset_graph: 0 the chain value (sample 0 of each
// block; a frame when not negative), 1 the detector.
bool frame_in_block(const Audio &out, std::size_t block, int block_size) {
    return out.channels[0][block * static_cast<std::size_t>(block_size)] >= 0.0f;
}

// The threshold for each block, from the raw measure of the frames before.
// A new sound enters a frame over several hops, so its measure climbs
// over several frames, each step alone too small to count; the rise is
// therefore taken against the peak as it stood a quarter frame earlier.
std::vector<float> following_threshold(const Audio &raw, int block_size, int hop, int frame, double sample_rate) {
    const std::size_t blocks = raw.frames() / static_cast<std::size_t>(block_size);
    std::vector<float> measures;
    for (std::size_t b = 0; b < blocks; ++b)
        if (frame_in_block(raw, b, block_size))
            measures.push_back(raw.channels[1][b * static_cast<std::size_t>(block_size)]);
    std::vector<float> sorted = measures;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted.empty() ? 0.0 : floor_share * sorted[sorted.size() * 9 / 10];
    const double decay = std::exp(-hop / (peak_decay_s * sample_rate));

    std::vector<float> threshold(raw.frames(), 0.0f);
    // The peak after each of the last `lag` frames, oldest first.
    const auto lag = static_cast<std::size_t>(std::max(1, frame / 4 / hop));
    std::deque<double> peaks(lag, 0.0);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto start = b * static_cast<std::size_t>(block_size);
        const auto value = static_cast<float>(std::max(floor, rise_ratio * peaks.front()));
        std::fill_n(threshold.begin() + static_cast<std::ptrdiff_t>(start), block_size, value);
        if (!frame_in_block(raw, b, block_size)) continue;
        const double peak = std::max<double>(raw.channels[1][start], peaks.back() * decay);
        peaks.pop_front();
        peaks.push_back(peak);
    }
    return threshold;
}

// Pads to whole blocks so every block's first sample exists.
Audio whole_blocks(Audio audio, int block_size) {
    const std::size_t blocks =
        (audio.frames() + static_cast<std::size_t>(block_size) - 1) / static_cast<std::size_t>(block_size);
    for (auto &channel : audio.channels)
        channel.resize(blocks * static_cast<std::size_t>(block_size), 0.0f);
    return audio;
}

} // namespace

int default_gap_frames(double sample_rate, int hop) {
    return std::max(1, static_cast<int>(default_gap_s * sample_rate / std::max(hop, 1)));
}

Onsets find_onsets(const Audio &input, const Module &module, const OnsetSettings &settings) {
    Onsets onsets;
    onsets.hop_samples = hop_samples(settings);
    if (onsets.hop_samples < settings.block_size)
        throw InputError("--hop " + std::to_string(settings.hop) + " with --frame " +
                         std::to_string(settings.frame_size) + " gives a hop below one block (" +
                         std::to_string(settings.block_size) + " samples)");
    onsets.gap_frames = settings.gap.value_or(default_gap_frames(input.sample_rate, onsets.hop_samples));

    const std::size_t length = input.frames();
    Audio signal = whole_blocks(normalised_mono(input), settings.block_size);
    InputSource threshold = InputSource::constant(settings.threshold.value_or(0.0f));
    if (!settings.threshold) {
        const RenderResult raw =
            render_graph(onset_graph(settings, threshold, 1.0f, onsets.gap_frames), module, signal, {});
        signal.channels.push_back(
            following_threshold(raw.output, settings.block_size, onsets.hop_samples, settings.frame_size, input.sample_rate));
        threshold = InputSource::channel_of(1, Rate::control);
    }
    const RenderResult found =
        render_graph(onset_graph(settings, threshold, 0.0f, onsets.gap_frames), module, signal, {});

    const std::size_t blocks = found.output.frames() / static_cast<std::size_t>(settings.block_size);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto start = b * static_cast<std::size_t>(settings.block_size);
        if (!frame_in_block(found.output, b, settings.block_size) || found.output.channels[1][start] != 1.0f) continue;
        // The frame ends with this block; what is new in it is its last hop.
        const std::size_t end = start + static_cast<std::size_t>(settings.block_size);
        const std::size_t onset = end - std::min(end, static_cast<std::size_t>(onsets.hop_samples));
        if (onset < length) onsets.samples.push_back(onset);
    }
    return onsets;
}

} // namespace norvane

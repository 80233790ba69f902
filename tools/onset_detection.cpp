#include "onset_detection.h"

#include "audio_stream.h"
#include "block_stream.h"
#include "built_graph.h"
#include "graph_check.h"
#include "input_error.h"
#include "onset_timing.h"
#include "sound_file_stream.h"
#include "stream_render.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

namespace norvane {

namespace {

// Measured on the tune half of scripts/quality's drum and note sequences
// with 1024-sample frames and both chains: a rise of 1.3 finds the most
// drum hits (F 0.941), 1.4 the most notes (0.945, drums 0.931); 1.35 lies
// between (0.939 and 0.934); 1.25 and lower lose precision on sustained
// notes. A higher rise for the fine-level chain alone did not help: the
// false notes come from the whole frame's. Peak times of 30 to 45 ms and
// gaps of 30 to 60 ms were flat within 0.002 on drums.
constexpr double rise_ratio = 1.35;   // a new onset must beat the recent peak by this
constexpr double peak_decay_s = 0.04; // how fast the recent peak is forgotten
constexpr double floor_share = 0.2;   // of the measure's 90th percentile
constexpr double default_gap_s = 0.045;
// The second chain's WT_FilterScale: the coarsest 80 % of the levels
// zeroed (for 1024-sample frames the finest two are left, above 6 kHz at
// 48 kHz). A sustained tone changes its coefficients from hop to hop in the
// levels it fills and hides a new note there; a note's attack reaches the
// fine levels, where the tone is not. Measured on the tune half: alone,
// such a chain (60 %) finds notes better (F 0.93 against 0.88) and drums
// worse (0.90 against 0.95, the kick drums are low); the onsets of either
// chain together keep the drums (0.941) and find more notes (0.923; 70 %
// gave 0.944 and 0.912, 60 % 0.947 and 0.903).
constexpr float high_band = 0.8f;
constexpr int chains = 2; // the whole frame, and its fine levels

// The hop as DWT computes it: fraction times frame, whole blocks only.
int hop_samples(const OnsetSettings &s) {
    const float fraction = std::clamp(s.hop, 0.0f, 1.0f);
    const int hop = static_cast<int>(fraction * static_cast<float>(s.frame_size));
    return hop / s.block_size * s.block_size;
}

// One DWT and two WT_Onset: the first reads the whole frame, then
// WT_FilterScale zeroes the coarse levels in place (the units run in graph
// order within a block) and the second reads what is left. `high` false:
// the first alone (a fixed threshold is for the whole-frame measure).
GraphDesign onset_graph(const OnsetSettings &s, InputSource threshold, InputSource high_threshold, float raw, int gap,
                        bool high) {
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
    if (!high) return graph;
    graph.units.push_back(
        {"band", "WT_FilterScale", Rate::control, {InputSource::unit_output("dwt"), InputSource::constant(high_band)}});
    graph.units.push_back({"onset_high",
                           "WT_Onset",
                           Rate::control,
                           {InputSource::unit_output("band"), high_threshold,
                            InputSource::constant(static_cast<float>(gap)), InputSource::constant(raw)}});
    graph.outputs.push_back("onset_high");
    return graph;
}

// What the raw pass leaves of each block: whether a frame ended in it (the
// DWT's chain value is a buffer number, not -1) and the unit's measure.
struct BlockRecord {
    float frame = 0.0f; // 1 with a frame
    float measure[chains] = {0.0f, 0.0f};
};

class RecordFile {
public:
    RecordFile() : file_(unnamed_temporary_file()) {
        if (!file_) throw Error(std::string("cannot make a temporary file for the onset measure: ") + std::strerror(errno));
    }
    ~RecordFile() { std::fclose(file_); }
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    void put(const BlockRecord &record) {
        if (std::fwrite(&record, sizeof record, 1, file_) != 1)
            throw Error(std::string("cannot write the onset measure to a temporary file: ") + std::strerror(errno));
    }
    void start_reading() {
        if (std::fflush(file_) != 0) throw Error("cannot write the onset measure to a temporary file");
        std::rewind(file_);
    }
    // False at the end.
    bool get(BlockRecord &record) { return std::fread(&record, sizeof record, 1, file_) == 1; }

private:
    std::FILE *file_;
};

// The mean of the input's channels, as mix_to_mono makes it, divided by
// the peak when there is one.
class NormalisedMono {
public:
    explicit NormalisedMono(int channels)
        : channels_(static_cast<std::size_t>(channels)), scale_(1.0f / static_cast<float>(channels)) {}

    float mix(const float *frame) const {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c)
            sum += frame[c] * scale_;
        return sum;
    }
    float at(const float *frame) const { return peak_ > 0.0f ? mix(frame) / peak_ : mix(frame); }
    void set_peak(float peak) { peak_ = peak; }

private:
    std::size_t channels_;
    float scale_;
    float peak_ = 0.0f;
};

// The input as the onset graphs read it: channel 0 the normalised mono
// signal, and with a following threshold channel 1 the threshold of each
// block, from the raw measures of the blocks before it (see the header):
// a new sound enters a frame over several hops, so its measure climbs over
// several frames, each step alone too small to count; the rise is
// therefore taken against the peak as it stood a quarter frame earlier.
class OnsetSignal final : public SoundSource {
public:
    OnsetSignal(SoundSource &input, const NormalisedMono &mono, RecordFile *records, const double *floor, double decay,
                std::size_t lag, int block_size, OnsetRefiner *refiner = nullptr)
        : input_(input), mono_(mono), records_(records), decay_(decay), block_(static_cast<std::size_t>(block_size)),
          refiner_(refiner) {
        for (int k = 0; k < chains; ++k) {
            floor_[k] = floor ? floor[k] : 0.0;
            peaks_[k].assign(lag, 0.0);
        }
    }

    int channels() const override { return records_ ? 1 + chains : 1; }
    double sample_rate() const override { return input_.sample_rate(); }
    std::optional<std::size_t> length() const override { return input_.length(); }
    bool rewind() override { return false; }

    std::size_t read(float *data, std::size_t frames) override {
        const auto in_channels = static_cast<std::size_t>(input_.channels());
        frame_.resize(frames * in_channels);
        const std::size_t got = input_.read(frame_.data(), frames);
        const std::size_t width = records_ ? 1 + chains : 1;
        mono_samples_.resize(got);
        for (std::size_t i = 0; i < got; ++i) {
            data[i * width] = mono_samples_[i] = mono_.at(frame_.data() + i * in_channels);
            if (!records_) continue;
            if ((position_ + i) % block_ == 0) next_block();
            for (int k = 0; k < chains; ++k) data[i * width + 1 + static_cast<std::size_t>(k)] = threshold_[k];
        }
        if (refiner_) refiner_->push(mono_samples_.data(), got);
        position_ += got;
        return got;
    }

private:
    void next_block() {
        for (int k = 0; k < chains; ++k) threshold_[k] = static_cast<float>(std::max(floor_[k], rise_ratio * peaks_[k].front()));
        BlockRecord record;
        if (!records_->get(record) || record.frame == 0.0f) return;
        for (int k = 0; k < chains; ++k) {
            const double peak = std::max<double>(record.measure[k], peaks_[k].back() * decay_);
            peaks_[k].pop_front();
            peaks_[k].push_back(peak);
        }
    }

    SoundSource &input_;
    const NormalisedMono &mono_;
    RecordFile *records_;
    double floor_[chains];
    double decay_;
    std::deque<double> peaks_[chains]; // the peak after each of the last `lag` frames, oldest first
    std::size_t block_;
    OnsetRefiner *refiner_;
    std::vector<float> frame_;
    std::vector<float> mono_samples_;
    std::size_t position_ = 0;
    float threshold_[chains] = {0.0f, 0.0f};
};

// The k-th smallest measure of the blocks with a frame (k from 0), as
// sorting them would give it, found without holding them: a count of the
// upper 16 bits of each value's order key picks the range, a count of the
// lower 16 bits within it the value.
float kth_measure(RecordFile &records, std::size_t k, int chain) {
    const auto key_of = [](float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    };
    std::vector<std::uint64_t> counts(1u << 16, 0);
    BlockRecord record;
    records.start_reading();
    while (records.get(record))
        if (record.frame != 0.0f) ++counts[key_of(record.measure[chain]) >> 16];
    std::uint32_t high = 0;
    for (; k >= counts[high]; ++high) k -= counts[high];
    std::fill(counts.begin(), counts.end(), 0);
    records.start_reading();
    while (records.get(record))
        if (record.frame != 0.0f && key_of(record.measure[chain]) >> 16 == high)
            ++counts[key_of(record.measure[chain]) & 0xffffu];
    std::uint32_t low = 0;
    for (; k >= counts[low]; ++low) k -= counts[low];
    const std::uint32_t key = (high << 16) | low;
    const std::uint32_t bits = (key & 0x80000000u) ? key & 0x7fffffffu : ~key;
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

int default_gap_frames(double sample_rate, int hop) {
    return std::max(1, static_cast<int>(default_gap_s * sample_rate / std::max(hop, 1)));
}

int onset_passes(const OnsetSettings &settings) { return settings.threshold ? 2 : 3; }

Onsets find_onsets(const Audio &input, const Module &module, const OnsetSettings &settings) {
    AudioSource source(input);
    return find_onsets(source, module, settings);
}

Onsets find_onsets(SoundSource &input, const Module &module, const OnsetSettings &settings, ProgressBar *progress) {
    Onsets onsets;
    onsets.hop_samples = hop_samples(settings);
    if (onsets.hop_samples < settings.block_size)
        throw InputError("--hop " + std::to_string(settings.hop) + " with --frame " +
                         std::to_string(settings.frame_size) + " gives a hop below one block (" +
                         std::to_string(settings.block_size) + " samples)");
    const double rate = input.sample_rate();
    onsets.gap_frames = settings.gap.value_or(default_gap_frames(rate, onsets.hop_samples));
    const int passes = onset_passes(settings);
    const std::uint64_t length_known = input.length().value_or(0);
    if (progress) progress->set_total(length_known * static_cast<std::uint64_t>(passes));

    // Pass 1: the peak of the mono signal.
    NormalisedMono mono(std::max(input.channels(), 1));
    std::size_t length = 0;
    {
        const auto channels = static_cast<std::size_t>(input.channels());
        std::vector<float> chunk(4096 * std::max<std::size_t>(channels, 1));
        float peak = 0.0f;
        for (std::size_t got; (got = input.read(chunk.data(), 4096)) > 0;) {
            for (std::size_t i = 0; i < got; ++i)
                peak = std::max(peak, std::fabs(mono.mix(chunk.data() + i * channels)));
            length += got;
            if (progress) progress->update(length);
        }
        mono.set_peak(peak);
    }
    const auto passes_done = [&](int n) { return static_cast<std::uint64_t>(n) * length; };
    if (progress) progress->set_total(passes_done(passes));
    const auto rewind = [&] {
        if (!input.rewind()) throw InputError("onsets read the input more than once; a pipe must be held in a file first");
    };

    // Pass 2: the raw measure of every block, into a temporary file.
    std::optional<RecordFile> records;
    double floor[chains] = {0.0, 0.0};
    InputSource threshold = InputSource::constant(settings.threshold.value_or(0.0f));
    InputSource high_threshold = threshold;
    const bool high = !settings.threshold;
    if (!settings.threshold) {
        records.emplace();
        rewind();
        const GraphDesign raw_graph = onset_graph(settings, threshold, high_threshold, 1.0f, onsets.gap_frames, high);
        check_graph(raw_graph, module, 1);
        BuiltGraph raw = build_graph(raw_graph, module, rate, GraphUse::offline);
        std::size_t measured = 0;
        StreamOptions options;
        options.progress = progress;
        options.progress_base = passes_done(1);
        options.after_block = [&](std::uint64_t) {
            BlockRecord record;
            record.frame = raw.graph->output(raw.outputs[0])[0] >= 0.0f ? 1.0f : 0.0f;
            for (int k = 0; k < chains; ++k)
                record.measure[k] = raw.graph->output(raw.outputs[1 + static_cast<std::size_t>(k)])[0];
            measured += record.frame != 0.0f;
            records->put(record);
        };
        OnsetSignal signal(input, mono, nullptr, nullptr, 0.0, 1, settings.block_size);
        DiscardSink discard;
        render_stream({whole_input_lane(raw, 1)}, signal, discard, options);
        for (int k = 0; k < chains && measured > 0; ++k)
            floor[k] = floor_share * kth_measure(*records, measured * 9 / 10, k);
        records->start_reading();
        threshold = InputSource::channel_of(1, Rate::control);
        high_threshold = InputSource::channel_of(2, Rate::control);
    }

    // The last pass: the onsets.
    rewind();
    const GraphDesign graph = onset_graph(settings, threshold, high_threshold, 0.0f, onsets.gap_frames, high);
    check_graph(graph, module, records ? 1 + chains : 1);
    BuiltGraph found = build_graph(graph, module, rate, GraphUse::offline);
    const double decay = std::exp(-onsets.hop_samples / (peak_decay_s * rate));
    const auto lag = static_cast<std::size_t>(std::max(1, settings.frame_size / 4 / onsets.hop_samples));
    OnsetRefiner refiner(rate);
    OnsetSignal signal(input, mono, records ? &*records : nullptr, floor, decay, lag, settings.block_size, &refiner);
    // Both chains find most onsets, a frame or a few apart: one onset is
    // kept per gap, the first.
    const std::size_t gap_samples = static_cast<std::size_t>(onsets.gap_frames) * static_cast<std::size_t>(onsets.hop_samples);
    std::optional<std::size_t> last;
    const auto block = static_cast<std::size_t>(settings.block_size);
    StreamOptions options;
    options.progress = progress;
    options.progress_base = passes_done(passes - 1);
    options.after_block = [&](std::uint64_t b) {
        if (!(found.graph->output(found.outputs[0])[0] >= 0.0f)) return;
        bool reported = false;
        for (std::size_t o = 1; o < found.outputs.size(); ++o) reported = reported || found.graph->output(found.outputs[o])[0] == 1.0f;
        if (!reported) return;
        // The frame ends with this block; what is new in it is its last hop.
        const std::size_t end = (static_cast<std::size_t>(b) + 1) * block;
        const std::size_t onset = end - std::min(end, static_cast<std::size_t>(onsets.hop_samples));
        if (onset >= length || (last && onset < *last + gap_samples)) return;
        last = onset;
        refiner.add(onset);
    };
    DiscardSink discard;
    render_stream({whole_input_lane(found, signal.channels())}, signal, discard, options);
    refiner.finish();
    for (const std::size_t onset : refiner.onsets())
        if (onset < length) onsets.samples.push_back(onset);
    return onsets;
}

} // namespace norvane

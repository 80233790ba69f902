#include "tools/analysis/onset_detection.h"

#include "tools/sound/audio_stream.h"
#include "tools/render/block_stream.h"
#include "tools/graph/built_graph.h"
#include "tools/render/core_share.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/input_error.h"
#include "tools/analysis/onset_timing.h"
#include "tools/analysis/level_change.h"
#include "tools/analysis/level_swell.h"
#include "tools/analysis/float_lanes.h"
#include "tools/sound/sound_file_stream.h"
#include "tools/analysis/transform_levels.h"
#include "tools/sound/temporary_directory.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <memory>
#include <thread>

namespace norvane {

namespace {

// The following threshold (header). Measured on the tune half of
// scripts/quality's drum and note sequences with 1024-sample frames: a sum
// of 0.6 over five bands, each band's log rise less 1 / sqrt(its
// coefficients), found F 0.945 on drums and 0.989 on notes; 0.5 lost
// precision on drums (0.94), 0.7 recall on notes (0.98). Without the margin
// the best sum (1.2) did as well on that material, which has no noise, but
// white noise under sparse clicks then passed for an onset: a band of a
// few coefficients swings by half or more between frames, one of 500 by a
// few per cent. A peak kept a quarter frame (lag 4 at the defaults) and
// forgotten over 40 ms did best: 25 or 60 ms, or a lag of 3 or 6, lost 0.01
// to 0.03 on one of the two. A floor of a tenth of the whole frame's 90th
// percentile keeps silence and faint noise from counting (a fifth lost
// 0.008 of F on notes, a twentieth 0.002 on drums).
constexpr double rise_sum = 0.6;      // the sum of log rises an onset needs
constexpr double band_margin = 1.0;   // over the square root of a band's coefficients
constexpr double peak_decay_s = 0.04; // how fast the recent peak is forgotten
constexpr double floor_share = 0.1;   // of the whole frame's 90th percentile
constexpr double default_gap_s = 0.045;
// The second test, LevelSwell (level_swell.h): on the tune half, a sum of
// 1 over the levels, each level's energy against its loudest over 40 ms
// that ended 25 ms before, and no onset in the 80 ms before, took the
// notes from F 0.909 to 0.946 (strings 0.38 to 0.68, cello 0.87 to 0.95,
// clarinet 0.86 to 0.93) and left drums within 0.002. Looking 15 or 35 ms
// back, or a quiet stretch of 40 ms, found fewer (0.92 to 0.93); leaving
// out one level more lost the bass notes (0.933), one fewer cost drums
// precision. The window is the first test's peak memory, the smoothing
// its quarter-frame lag.
constexpr double swell_sum = 1.0;
constexpr double swell_lag_s = 0.025;
constexpr double swell_window_s = 0.04;
constexpr double swell_quiet_s = 0.08;
struct SwellFrames {
    std::size_t lag, window, quiet;
};
// The bands: the levels between those that WT_FilterScale would zero at
// each share (its own rounding), each band's measure WT_Onset's mean
// absolute difference over its levels, divided by the whole frame's size
// (so that the bands' measures add up to the whole frame's). The shares,
// 0.3, 0.5, 0.7 and 0.9, leave of a frame of 1024 (ten
// levels, 1 the finest) the levels 1-7, 1-5, 1-3 and 1, so the bands are
// the levels 8-10, 6-7, 4-5, 2-3 and 1 (with the scaling coefficient). A
// new note rises in the levels of its own partials; a sustained one changes
// its coefficients from hop to hop only in the levels it fills, where its
// measure is already high. A rise against each band's own recent peak
// finds the note wherever it falls, and the sum of the logs lets a drum
// hit, which rises a little in every band, count as well. On the tune half
// three bands (1-2, 3-5, 6-10) found notes worse (F 0.94); four (1, 2-4,
// 5-7, 8-10, one WT_Onset less) nearly as well as five (0.946 on drums and
// 0.986 on notes) but let white noise under clicks pass more often; the
// whole frame and its finest two levels, each with a threshold of its own,
// gave 0.939 on drums and 0.934 on notes.
constexpr float band_shares[] = {0.3f, 0.5f, 0.7f, 0.9f};
constexpr int chains = 1 + static_cast<int>(sizeof band_shares / sizeof band_shares[0]);

// The hop as DWT computes it: fraction times frame, whole blocks only.
int hop_samples(const OnsetSettings &s) {
    const float fraction = std::clamp(s.hop, 0.0f, 1.0f);
    const int hop = static_cast<int>(fraction * static_cast<float>(s.frame_size));
    return hop / s.block_size * s.block_size;
}

// The DWT, and with a fixed threshold one WT_Onset on its whole frame.
// Following the signal, the DWT alone: the host reads each frame it writes
// and measures every level of it in one pass (LevelChange).
GraphDesign onset_graph(const OnsetSettings &s, InputSource threshold, float raw, int gap, bool levels) {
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
    graph.outputs = {"dwt"};
    if (levels) return graph;
    graph.units.push_back({"onset",
                           "WT_Onset",
                           Rate::control,
                           {InputSource::unit_output("dwt"), threshold, InputSource::constant(static_cast<float>(gap)),
                            InputSource::constant(raw)}});
    graph.outputs.push_back("onset");
    return graph;
}

// The levels WT_FilterScale zeroes for a share: its own rounding, the
// single-precision product rounded half up.
int zeroed_levels(float share, int levels) {
    return std::min(levels, static_cast<int>(static_cast<double>(share * static_cast<float>(levels)) + 0.5));
}

// The coefficients in each band of a frame (see band_shares), the coarsest
// band first: the k-th measure covers the scaling coefficient and the
// levels from 2^n on, n the levels zeroed before it.
std::vector<int> band_counts(int frame_size) {
    const int levels = transform_levels(static_cast<std::size_t>(frame_size));
    std::vector<int> zeroed = {0};
    for (const float share : band_shares) zeroed.push_back(zeroed_levels(share, levels));
    std::vector<int> counts;
    for (int k = 0; k + 1 < chains; ++k) counts.push_back((1 << zeroed[k + 1]) - (1 << zeroed[k]));
    counts.push_back((1 << levels) - (1 << zeroed.back()) + 1);
    return counts;
}

// What the raw pass leaves of each block, `stride` floats: first whether a
// frame ended in it (the DWT's chain value is a buffer number, not -1),
// then, following the signal, each group's (LevelChange) difference and
// energy, or with a fixed threshold the whole frame's unit's measure.
struct RecordLayout {
    std::size_t groups = 0; // 0: the unit's measure alone
    std::size_t stride() const { return groups ? 1 + 2 * groups : 2; }
    static constexpr std::size_t frame = 0;
    std::size_t difference(std::size_t g) const { return 1 + g; }
    std::size_t energy(std::size_t g) const { return 1 + groups + g; }
};

class RecordFile {
public:
    explicit RecordFile(std::size_t stride) : file_(unnamed_temporary_file()), stride_(stride) {
        if (!file_) throw Error("cannot make a temporary file for the onset measure in " + temporary_directory_text() +
                                   ": " + std::strerror(errno));
    }
    ~RecordFile() { std::fclose(file_); }
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // `count` records.
    void put(const float *records, std::size_t count) {
        if (std::fwrite(records, sizeof *records * stride_, count, file_) != count)
            throw Error(std::string("cannot write the onset measure to a temporary file: ") + std::strerror(errno));
    }
    void start_reading() {
        if (std::fflush(file_) != 0) throw Error("cannot write the onset measure to a temporary file");
        std::rewind(file_);
        valid_ = next_ = 0;
    }
    // The next record, or null at the end. Read many at a time: a call of
    // fread per record would cost more than what is done with it.
    const float *get() {
        if (next_ == valid_) {
            constexpr std::size_t at_once = 4096;
            buffer_.resize(at_once * stride_);
            valid_ = std::fread(buffer_.data(), sizeof(float) * stride_, at_once, file_) * stride_;
            next_ = 0;
            if (valid_ == 0) return nullptr;
        }
        const float *record = buffer_.data() + next_;
        next_ += stride_;
        return record;
    }

private:
    std::FILE *file_;
    std::size_t stride_;
    std::vector<float> buffer_;
    std::size_t valid_ = 0; // floats read into buffer_
    std::size_t next_ = 0;
};

// The mean of the input's channels, divided by the peak when there is one.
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
    // at() of `frames` interleaved frames; a mono input in whole vectors.
    void convert(const float *in, std::size_t frames, float *out) const {
        std::size_t i = 0;
        if (channels_ == 1) {
            const lanes::Floats scale = lanes::splat(scale_), peak = lanes::splat(peak_);
            if (peak_ > 0.0f)
                for (; i + lanes::width <= frames; i += lanes::width)
                    lanes::store(out + i, (0.0f + lanes::load(in + i) * scale) / peak);
            else
                for (; i + lanes::width <= frames; i += lanes::width)
                    lanes::store(out + i, 0.0f + lanes::load(in + i) * scale);
        }
        for (; i < frames; ++i) out[i] = at(in + i * channels_);
    }
    // The largest magnitude of mix() over `frames` interleaved frames.
    float peak_of(const float *in, std::size_t frames, float peak) const {
        std::size_t i = 0;
        if (channels_ == 1) {
            const lanes::Floats scale = lanes::splat(scale_);
            lanes::Floats most = lanes::splat(peak);
            for (; i + lanes::width <= frames; i += lanes::width)
                most = lanes::larger(most, lanes::magnitude(0.0f + lanes::load(in + i) * scale));
            peak = lanes::largest(most, peak);
        }
        for (; i < frames; ++i) peak = std::max(peak, std::fabs(mix(in + i * channels_)));
        return peak;
    }
    void set_peak(float peak) { peak_ = peak; }

private:
    std::size_t channels_;
    float scale_;
    float peak_ = 0.0f;
};

// The raw measures are found a segment of the signal at a time, so that
// segments can run side by side, each thread with a graph of its own. A
// segment starts on a hop, so its frames fall where one pass over the
// whole signal puts them, and its graph first runs over the samples
// before it that its first frame's measure depends on: that frame and the
// one before it. That warm-up sets afresh all a measure depends on (the
// DWT's collected samples, and the position in the hop, 0 at the end of
// a segment of whole hops; WT_Onset's previous frame), so a thread keeps
// its graph from one segment to the next; only a segment whose warm-up
// would reach back past the start of the signal takes one new-built. Every measure is then the one a
// single pass gives.
struct Segment {
    std::size_t index = 0;       // of the segments in signal order
    bool starts_signal = false;  // runs from the signal's first sample
    std::size_t warm = 0;        // samples before the segment's own, run only to set the graph's state
    std::vector<float> samples;  // warm-up and own samples, padded with zeros to whole blocks
    std::vector<float> records; // one per own block (RecordLayout)
};

class Measurer {
public:
    Measurer(const GraphDesign &design, const Module &module, double rate, RecordLayout layout)
        : graph_(build_graph(design, module, rate, GraphUse::offline)),
          block_(static_cast<std::size_t>(graph_.block_size())), out_(block_ * graph_.outputs.size()),
          layout_(layout), frame_size_(static_cast<std::size_t>(design.buffers.at(0))),
          change_(layout.groups ? frame_size_ : 1) {
        for (std::size_t o = 0; o < graph_.outputs.size(); ++o) out_ptr_.push_back(out_.data() + o * block_);
    }

    bool used() const { return used_; }
    // The next segment starts afresh, with its warm-up.
    void forget_last() { last_.reset(); }

    // Runs the graph over the segment and records its own blocks.
    void measure(Segment &segment) {
        used_ = true;
        const std::size_t blocks = segment.samples.size() / block_, warm_blocks = segment.warm / block_;
        const std::size_t stride = layout_.stride();
        // Every field of every record is written below.
        segment.records.resize((blocks - warm_blocks) * stride);
        const SoundBuffer &buffer = graph_.world->buffers().record(0);
        scratch_.resize(stride);
        // A segment that follows the one this graph ran last carries on
        // from where that one left the graph: its warm-up would only feed
        // the same samples again (one thread runs every segment so).
        const bool continues = last_ && segment.index == *last_ + 1;
        last_ = segment.index;
        for (std::size_t b = continues ? warm_blocks : 0; b < blocks; ++b) {
            const float *in = segment.samples.data() + b * block_;
            run_block(graph_, &in, 1, out_ptr_.data());
            const bool frame = out_[0] >= 0.0f;
            float *record = b < warm_blocks ? scratch_.data() : segment.records.data() + (b - warm_blocks) * stride;
            if (!frame) {
                std::fill(record, record + stride, 0.0f);
                continue;
            }
            record[RecordLayout::frame] = 1.0f;
            if (layout_.groups) {
                // Every frame, warm-up too, so that the first own frame is
                // compared with the one before it.
                change_.measure(buffer.sample_data, record + layout_.difference(0), record + layout_.energy(0));
            } else {
                record[1] = out_[block_];
            }
        }
    }

private:
    BuiltGraph graph_;
    std::size_t block_;
    std::vector<float> out_;
    std::vector<float *> out_ptr_;
    RecordLayout layout_;
    std::size_t frame_size_;
    LevelChange change_;
    std::vector<float> scratch_; // a warm-up block's record, not kept
    bool used_ = false;
    std::optional<std::size_t> last_; // the segment measured last
};

// Measures segments on `threads` threads (the calling one alone for 1),
// handing back their records in order; one segment per thread and one
// more are held at once (so that a thread finds the next one waiting),
// and their storage is used again.
class SegmentRunner {
public:
    // `prime` samples (whole hops, a warm-up and a segment) run through
    // each thread's graph before its first segment.
    SegmentRunner(const GraphDesign &design, const Module &module, double rate, RecordLayout layout, int threads,
                  std::size_t prime, std::function<void(const Segment &)> done)
        : design_(design), module_(module), rate_(rate), layout_(layout), prime_samples_(prime), done_(std::move(done)),
          most_(static_cast<std::size_t>(std::max(threads, 1)) + 1) {
        // Every thread's graph is built here, before any is needed: the
        // memory then depends on the thread count alone, not on how many
        // segments a signal has, and a graph the module refuses is refused
        // on the calling thread.
        if (threads > 1) {
            std::vector<std::unique_ptr<Measurer>> measurers;
            for (int t = 0; t < threads; ++t) measurers.push_back(std::make_unique<Measurer>(design_, module_, rate_, layout_));
            for (auto &measurer : measurers)
                workers_.emplace_back([this, m = std::move(measurer)]() mutable { work(std::move(m)); });
        }
    }
    ~SegmentRunner() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : workers_) t.join();
    }
    SegmentRunner(const SegmentRunner &) = delete;
    SegmentRunner &operator=(const SegmentRunner &) = delete;

    // A segment to fill, its storage kept from one handed back (its
    // samples and records are written over, not cleared: filling them with
    // zeros first would cost a pass over each).
    Segment spare() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.empty()) return Segment{};
        Segment segment = std::move(spares_.back());
        spares_.pop_back();
        segment.starts_signal = false;
        segment.warm = 0;
        return segment;
    }

    void add(Segment segment) {
        if (workers_.empty()) {
            measure(own_, segment);
            done_(segment);
            spares_.push_back(std::move(segment));
            return;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queue_.emplace_back();
            queue_.back().segment = std::move(segment);
        }
        wake_.notify_all();
        hand_back(most_);
    }
    // Waits for every segment added and hands back what is left.
    void finish() { hand_back(0); }

private:
    struct Slot {
        Segment segment;
        bool taken = false, measured = false;
        std::exception_ptr error;
    };

    void measure(std::unique_ptr<Measurer> &measurer, Segment &segment) {
        if (!measurer || (segment.starts_signal && measurer->used()))
            measurer = std::make_unique<Measurer>(design_, module_, rate_, layout_);
        measurer->measure(segment);
    }

    // Hands back measured segments in order until at most `keep` are held.
    void hand_back(std::size_t keep) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (queue_.size() > keep) {
            ready_.wait(lock, [this] { return queue_.front().measured; });
            Slot slot = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (slot.error) std::rethrow_exception(slot.error);
            done_(slot.segment);
            lock.lock();
            spares_.push_back(std::move(slot.segment));
        }
    }

    void work(std::unique_ptr<Measurer> measurer) {
        // A first run over a segment's length of silence, whatever the
        // signal's length: what a thread and its graph take when they
        // first run a segment (the units' storage, the thread's stack and
        // its allocator's caches) is then taken by every thread, so the
        // memory does not depend on how many segments reach the threads.
        Segment silence;
        silence.samples.assign(prime_samples_, 0.0f);
        measurer->measure(silence);
        measurer->forget_last();
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || next_untaken() != queue_.end(); });
            // Stopping: at the end, or on an error, when what is left is not wanted.
            if (stopping_) return;
            // A pointer, not the iterator: adding to the deque invalidates
            // its iterators but leaves its elements where they are.
            Slot *const slot = &*next_untaken();
            slot->taken = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                measure(measurer, slot->segment);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            slot->error = error;
            slot->measured = true;
            ready_.notify_all();
        }
    }

    std::deque<Slot>::iterator next_untaken() {
        return std::find_if(queue_.begin(), queue_.end(), [](const Slot &s) { return !s.taken; });
    }

    const GraphDesign &design_;
    const Module &module_;
    double rate_;
    RecordLayout layout_;
    std::size_t prime_samples_;
    std::function<void(const Segment &)> done_;
    std::size_t most_;
    std::unique_ptr<Measurer> own_; // the calling thread's, without workers
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, ready_;
    std::deque<Slot> queue_; // a deque: a slot stays where it is while others come and go
    std::vector<Segment> spares_;
    bool stopping_ = false;
};

// The whole frame's mean absolute difference from the one before, WT_Onset's
// measure: the unit's own with a fixed threshold, else the sum over the
// groups.
class FrameMeasure {
public:
    FrameMeasure(RecordLayout layout, int frame_size) : layout_(layout), size_(static_cast<double>(frame_size)) {}
    RecordLayout layout() const { return layout_; }
    double operator()(const float *record) const {
        if (!layout_.groups) return record[1];
        double sum = 0.0;
        for (std::size_t g = 0; g < layout_.groups; ++g) sum += record[layout_.difference(g)];
        return sum / size_;
    }

private:
    RecordLayout layout_;
    double size_;
};

// What WT_Onset gives when its threshold input is fed block by block,
// worked out from the raw measures alone (the unit compares the same
// measure with its threshold input, and counts its wait down, in raw mode
// too): with a fixed threshold, that of the whole frame's unit. Following
// the signal, the onsets of the sum of the bands' log rises (see the
// header), with the same wait: a new sound enters a frame over several
// hops, so its measure climbs over several frames, each step alone too
// small to count; the rise is therefore taken against the peak as it stood
// a quarter frame earlier.
class OnsetReplay {
public:
    // `scale` brings the measures to those of the input scaled to a peak
    // of 1 (the floor is the measures' own, so it needs none).
    OnsetReplay(FrameMeasure whole, double scale, std::optional<float> fixed, double floor, double decay,
                std::size_t lag, int gap, int frame_size, const SwellFrames &swell)
        : whole_(whole), scale_(scale), fixed_(fixed), floor_(floor), decay_(decay), gap_(std::max(gap, 0)),
          size_(static_cast<double>(frame_size)),
          swell_(whole.layout().groups, frame_size, scale * scale, lag, swell.lag, swell.window),
          swell_quiet_(swell.quiet) {
        lag_ = std::max<std::size_t>(lag, 1);
        for (auto &peaks : peaks_) peaks.assign(lag_, 0.0);
        const std::vector<int> counts = band_counts(frame_size);
        for (int k = 0; k < chains; ++k) margin_[k] = band_margin / std::sqrt(static_cast<double>(std::max(counts[k], 1)));
        // Group g (level g - 1) lies in the band whose first level it
        // reaches; the scaling coefficient counts with the finest band.
        const int levels = transform_levels(static_cast<std::size_t>(frame_size));
        std::vector<int> zeroed = {0};
        for (const float share : band_shares) zeroed.push_back(zeroed_levels(share, levels));
        band_of_.assign(static_cast<std::size_t>(levels) + 1, chains - 1);
        for (int level = 0; level < levels; ++level) {
            int k = 0;
            while (k + 1 < chains && level >= zeroed[static_cast<std::size_t>(k) + 1]) ++k;
            band_of_[static_cast<std::size_t>(level) + 1] = k;
        }
    }

    // The next block's record; true when it gives an onset.
    bool next(const float *record) {
        if (record[RecordLayout::frame] == 0.0f) return false;
        double band[chains];
        if (!fixed_) bands_of(record, band);
        bool onset = false;
        // The swell counts where it first passes its threshold, and only
        // after a stretch without onsets: it stays high for as long as its
        // window still holds the time before the note.
        const double swell = fixed_ ? 0.0 : swell_.next(record + whole_.layout().energy(0));
        const bool swelling = swell > swell_sum && !(last_swell_ > swell_sum);
        last_swell_ = swell;
        if (since_ < std::numeric_limits<std::size_t>::max()) ++since_;
        if (seen_frame_) { // the first frame is only kept for comparison
            if (wait_ > 0) --wait_;
            const bool found = fixed_ ? record[1] * scale_ > *fixed_
                                      : whole_(record) > floor_ &&
                                            (novelty(record, band) > rise_sum || (swelling && since_ > swell_quiet_));
            if (wait_ == 0 && found) {
                onset = true;
                wait_ = gap_;
                since_ = 0;
            }
        }
        seen_frame_ = true;
        if (!fixed_) {
            // The oldest entry gives way to the newest.
            for (int k = 0; k < chains; ++k) peaks_[k][oldest_] = std::max(band[k], peaks_[k][newest()] * decay_);
            oldest_ = oldest_ + 1 == lag_ ? 0 : oldest_ + 1;
        }
        return onset;
    }

private:
    // Band k's measure: the mean absolute difference of its levels' part of
    // the frame; the mean of this frame's and the last one's, as a coarse
    // band of a few coefficients swings by half or more from frame to frame
    // in noise.
    void bands_of(const float *record, double *band) {
        double own[chains] = {};
        const RecordLayout layout = whole_.layout();
        for (std::size_t g = 0; g < layout.groups; ++g)
            own[band_of_[g]] += record[layout.difference(g)];
        for (int k = 0; k < chains; ++k) {
            const double here = own[k] * scale_ / size_;
            band[k] = 0.5 * (here + last_[k]);
            last_[k] = here;
        }
    }

    // The sum over the bands of log(measure / recent peak) less the band's
    // margin, where that is above 0.
    double novelty(const float *, const double *band) const {
        double sum = 0.0;
        // A band that was silent counts as a large rise once it sounds.
        constexpr double least = 1e-12;
        for (int k = 0; k < chains; ++k)
            if (band[k] > peaks_[k][oldest_])
                sum += std::max(0.0, std::log(band[k] / std::max(peaks_[k][oldest_], least)) - margin_[k]);
        return sum;
    }

    FrameMeasure whole_;
    double scale_;
    std::optional<float> fixed_;
    double floor_;
    double decay_;
    int gap_;
    double size_;
    std::vector<int> band_of_; // each group's band
    // Each band's peak after each of the last `lag` frames, a ring whose
    // oldest entry is at `oldest_`.
    std::vector<double> peaks_[chains];
    std::size_t lag_ = 1, oldest_ = 0;
    std::size_t newest() const { return oldest_ == 0 ? lag_ - 1 : oldest_ - 1; }
    double last_[chains] = {};
    double margin_[chains] = {};
    int wait_ = 0;
    bool seen_frame_ = false;
    LevelSwell swell_;
    std::size_t swell_quiet_;
    double last_swell_ = 0.0;
    std::size_t since_ = std::numeric_limits<std::size_t>::max(); // frames since the last onset
};

// The k-th smallest whole-frame measure of the blocks with a frame (k from
// 0), as sorting them would give it, found without holding them: a count
// of the upper 16 bits of each value's order key, made as the records are
// written, picks the range, a count of the lower 16 bits within it, in one
// pass over the records, the value.
class MeasureRank {
public:
    explicit MeasureRank(const FrameMeasure &whole) : whole_(whole), counts_(std::size_t{1} << 16, 0) {}

    void add(const float *record) {
        if (record[RecordLayout::frame] != 0.0f) ++counts_[key_of(record) >> 16];
    }

    float kth(RecordFile &records, std::size_t k) {
        std::uint32_t high = 0;
        for (; k >= counts_[high]; ++high) k -= counts_[high];
        std::vector<std::uint64_t> low_counts(std::size_t{1} << 16, 0);
        records.start_reading();
        for (const float *record; (record = records.get());)
            if (record[RecordLayout::frame] != 0.0f) {
                const std::uint32_t key = key_of(record);
                if (key >> 16 == high) ++low_counts[key & 0xffffu];
            }
        std::uint32_t low = 0;
        for (; k >= low_counts[low]; ++low) k -= low_counts[low];
        const std::uint32_t key = (high << 16) | low;
        const std::uint32_t bits = (key & 0x80000000u) ? key & 0x7fffffffu : ~key;
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    std::uint32_t key_of(const float *record) const {
        const float value = static_cast<float>(whole_(record));
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    }

    FrameMeasure whole_;
    std::vector<std::uint64_t> counts_;
};

} // namespace

int default_gap_frames(double sample_rate, int hop) {
    return std::max(1, static_cast<int>(default_gap_s * sample_rate / std::max(hop, 1)));
}

int gap_frames_in(double seconds, double sample_rate, int hop) {
    const double frames = std::ceil(seconds * sample_rate / std::max(hop, 1) - 1e-9);
    return static_cast<int>(std::clamp(frames, 0.0, 1e6));
}

int onset_passes(const OnsetSettings &) { return 2; }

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
    onsets.gap_frames = settings.gap                 ? *settings.gap
                        : settings.gap_seconds ? gap_frames_in(*settings.gap_seconds, rate, onsets.hop_samples)
                                               : default_gap_frames(rate, onsets.hop_samples);
    const int passes = onset_passes(settings);
    const std::uint64_t length_known = input.length().value_or(0);
    if (progress) progress->set_total(length_known * static_cast<std::uint64_t>(passes));
    const auto channels = static_cast<std::size_t>(std::max(input.channels(), 1));
    // Reads of 64 Ki frames: fewer calls into the kernel than the usual
    // 4 Ki, for the same copying.
    constexpr std::size_t chunk_frames = std::size_t{1} << 16;
    std::vector<float> chunk(chunk_frames * channels);

    // The peak is found while the measures are: they scale with the input,
    // and the replay scales them to a peak of 1 once it is known.
    NormalisedMono mono(static_cast<int>(channels));
    std::size_t length = 0;
    float peak = 0.0f;
    const auto passes_done = [&](int n) { return static_cast<std::uint64_t>(n) * length; };
    const auto rewind = [&] {
        if (!input.rewind()) throw InputError("onsets read the input more than once; a pipe must be held in a file first");
    };

    // Pass 1: the measures of every block, into a temporary file.
    const bool bands = !settings.threshold;
    const GraphDesign raw_graph = onset_graph(settings, InputSource::constant(0.0f), 1.0f, onsets.gap_frames, bands);
    check_graph(raw_graph, module, 1);
    RecordLayout layout;
    if (bands) layout.groups = static_cast<std::size_t>(transform_levels(static_cast<std::size_t>(settings.frame_size))) + 1;
    const FrameMeasure whole(layout, settings.frame_size);
    RecordFile records(layout.stride());
    std::size_t measured = 0;
    MeasureRank rank(whole);
    {
        const auto block = static_cast<std::size_t>(settings.block_size);
        const auto hop = static_cast<std::size_t>(onsets.hop_samples);
        const std::size_t own = std::max<std::size_t>(1, settings.segment / hop) * hop;
        // The first own frame's measure compares it with the frame a hop
        // before, which ends where the segment starts.
        const std::size_t warm = (static_cast<std::size_t>(settings.frame_size) + hop - 1) / hop * hop;
        std::size_t done = 0;
        const std::size_t stride = layout.stride();
        SegmentRunner runner(raw_graph, module, rate, layout, settings.threads > 0 ? settings.threads : onset_threads(),
                             warm + own, [&](const Segment &segment) {
                                 const std::size_t blocks = segment.records.size() / stride;
                                 for (std::size_t b = 0; b < blocks; ++b) {
                                     const float *record = segment.records.data() + b * stride;
                                     measured += record[RecordLayout::frame] != 0.0f;
                                     if (bands) rank.add(record);
                                 }
                                 records.put(segment.records.data(), blocks);
                                 done += blocks * block;
                                 if (progress) progress->update(done);
                             });
        // The samples read so far, the last `warm` of them kept for the
        // next segment's warm-up.
        std::vector<float> kept;
        std::size_t chunk_got = 0, chunk_used = 0;
        bool ended = false;
        for (std::size_t index = 0; !ended; ++index) {
            Segment segment = runner.spare();
            segment.index = index;
            segment.starts_signal = kept.size() < warm; // its warm-up reaches back to the start
            segment.warm = kept.size();
            // Room for everything here, so that the threads allocate nothing;
            // the samples are written over what a spare segment held.
            const std::size_t room = kept.size() + own;
            if (segment.samples.size() < room) segment.samples.resize(room);
            segment.records.reserve(own / block * stride);
            std::copy(kept.begin(), kept.end(), segment.samples.begin());
            std::size_t got = 0;
            while (got < own) {
                if (chunk_used == chunk_got) {
                    chunk_got = input.read(chunk.data(), chunk_frames);
                    chunk_used = 0;
                    if (chunk_got == 0) {
                        ended = true;
                        break;
                    }
                    peak = mono.peak_of(chunk.data(), chunk_got, peak);
                    length += chunk_got;
                }
                const std::size_t take = std::min(own - got, chunk_got - chunk_used);
                mono.convert(chunk.data() + chunk_used * channels, take, segment.samples.data() + kept.size() + got);
                chunk_used += take;
                got += take;
            }
            if (got == 0) break;
            const std::size_t used = kept.size() + got;
            kept.assign(segment.samples.begin() + static_cast<std::ptrdiff_t>(used - std::min(warm, used)),
                        segment.samples.begin() + static_cast<std::ptrdiff_t>(used));
            // Whole blocks, the last padded with zeros.
            const std::size_t padded = (used + block - 1) / block * block;
            segment.samples.resize(padded);
            std::fill(segment.samples.begin() + static_cast<std::ptrdiff_t>(used), segment.samples.end(), 0.0f);
            runner.add(std::move(segment));
        }
        runner.finish();
    }
    mono.set_peak(peak);
    if (progress) progress->set_total(passes_done(passes));

    // The onsets, from the measures.
    const double floor = bands && measured > 0 ? floor_share * rank.kth(records, measured * 9 / 10) : 0.0;
    records.start_reading();
    const double decay = std::exp(-onsets.hop_samples / (peak_decay_s * rate));
    const auto lag = static_cast<std::size_t>(std::max(1, settings.frame_size / 4 / onsets.hop_samples));
    const auto frames_in = [&](double seconds) {
        return static_cast<std::size_t>(std::max(1.0, std::round(seconds * rate / onsets.hop_samples)));
    };
    const SwellFrames swell{frames_in(swell_lag_s), frames_in(swell_window_s), frames_in(swell_quiet_s)};
    const double scale = peak > 0.0f ? 1.0 / peak : 1.0;
    OnsetReplay replay(whole, scale, settings.threshold, floor, decay, lag, onsets.gap_frames, settings.frame_size,
                       swell);
    std::vector<std::size_t> found;
    const auto block = static_cast<std::size_t>(settings.block_size);
    const float *record = nullptr;
    for (std::size_t b = 0; (record = records.get()); ++b) {
        if (!replay.next(record)) continue;
        // The frame ends with this block; what is new in it is its last hop.
        const std::size_t end = (b + 1) * block;
        const std::size_t onset = end - std::min(end, static_cast<std::size_t>(onsets.hop_samples));
        if (onset < length) found.push_back(onset);
    }

    // Pass 2: each onset moved to where its attack starts.
    rewind();
    OnsetRefiner refiner(rate);
    constexpr std::size_t step = 4096; // samples converted at a time
    std::vector<float> mono_samples(step);
    std::size_t pushed = 0, added = 0;
    for (std::size_t read; (read = input.read(chunk.data(), chunk_frames)) > 0;) {
        // Added before the samples they need, refined as those come; a
        // stretch that no onset reaches is only counted. In steps shorter
        // than a read, so that a stretch between two onsets is passed over.
        for (std::size_t at = 0; at < read; at += step) {
            const std::size_t got = std::min(step, read - at);
            for (; added < found.size() && found[added] < pushed + got; ++added) refiner.add(found[added]);
            if (refiner.idle() && (added == found.size() || found[added] >= pushed + got + refiner.before())) {
                refiner.skip(got);
            } else {
                mono.convert(chunk.data() + at * channels, got, mono_samples.data());
                refiner.push(mono_samples.data(), got);
            }
            pushed += got;
        }
        if (progress) progress->update(passes_done(1) + std::min(pushed, length));
    }
    for (; added < found.size(); ++added) refiner.add(found[added]);
    refiner.finish();
    for (const std::size_t onset : refiner.onsets())
        if (onset < length) onsets.samples.push_back(onset);
    return onsets;
}

int onset_threads() {
    // At most eight: each thread adds a graph and a segment to the memory,
    // for less and less time saved, as one thread reads the file (ten
    // minutes took 7.1 s on one core here, 2.5 s on three, 2.0 to 2.3 s
    // on four).
    constexpr int most = 8;
    return std::clamp(own_cores(), 1, most);
}

} // namespace norvane

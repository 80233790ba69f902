/*
 * Works out from the graph alone at what level a DWT's frames come back from an IDWT. frame_pairs
 * walks from each IDWT back to its DWT, reads the constant settings of both and, if the hop is
 * constant too, sums the product of the two windows over the overlapping frames. The description
 * and both sets of warnings are made from those pairs. Settings are normalised before they are
 * compared, so different numbers with the same meaning, such as frame 0 and frame 1024 on a
 * 1024-frame buffer, raise no warning.
 */
#include "tools/graph/frame_pairs.h"

#include "common/truncate.h"
#include "tools/graph/kind_names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norvane {

namespace {

// Further from 1 than this anywhere over the hop, a gain is heard (0.01 dB).
constexpr double gain_tolerance = 1e-3;

// The pointer refers into `unit` and is null when the unit has fewer inputs.
const InputSource *input_at(const UnitDesign &unit, std::size_t index) {
    return index < unit.inputs.size() ? &unit.inputs[index] : nullptr;
}

std::optional<float> constant_at(const UnitDesign &unit, std::size_t index) {
    const InputSource *input = input_at(unit, index);
    if (!input || input->kind != InputSource::Kind::constant) return std::nullopt;
    return input->value;
}

// Kinds other than 0 and 1 become -1, which window_values treats as no window, so 2 and -1 compare
// equal.
int window_of(float value) {
    const int kind = TRUNCATE_INT(value, -1);
    return kind == 0 || kind == 1 ? kind : -1;
}

// A kind outside 0 to 41 falls back to 0, so 50 and 0 count as the same wavelet.
int wavelet_of(float value) {
    const int kind = TRUNCATE_INT(value, 0);
    return kind < 0 || kind > 41 ? 0 : kind;
}

// The input positions are parameters because the DWT and IDWT order these settings differently.
// One setting that is not constant, or an unknown transform size, leaves the whole result empty.
std::optional<FrameSettings> settings_of(const UnitDesign &unit, std::size_t window, std::size_t frame,
                                         std::size_t wavelet, int transform_size) {
    const auto w = constant_at(unit, window), f = constant_at(unit, frame), k = constant_at(unit, wavelet);
    if (!w || !f || !k || transform_size <= 0) return std::nullopt;
    FrameSettings s;
    s.window = window_of(*w);
    s.frame = kept_frame(*f, transform_size);
    s.wavelet = wavelet_of(*k);
    return s;
}

// The DWT's hop: the fraction of the frame in single precision, truncated,
// brought down to whole blocks, and one block at least.
int hop_of(float fraction, int frame, int block) {
    // A fraction of 1 or more gives the whole frame. With 0.3 of 1024 and blocks of 64, 307.2
    // truncates to 307 and rounds down to 256; with 0.01 the 10 samples round down to 0, so the
    // hop becomes one block, 64.
    float f = fraction < 1.0f ? fraction : 1.0f;
    if (!(f > 0.0f)) f = 0.0f;
    int hop = TRUNCATE_INT(f * static_cast<float>(frame), 0);
    if (block > 0) hop = hop / block * block;
    return hop > 0 ? hop : std::max(block, 1);
}

// The window as the units build it, in single precision; none is all ones.
std::vector<float> window_values(int kind, int n) {
    std::vector<float> w(static_cast<std::size_t>(n), 1.0f);
    if (kind == 1) {
        // The step is rounded to single precision before the cosine is taken in double. Dividing
        // by n rather than n - 1 makes the window periodic, so two Hann windows half a frame apart
        // add up to 1.
        const double step = static_cast<double>(6.2831855f / static_cast<float>(n));
        for (int i = 0; i < n; ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(i * step));
    } else if (kind == 0) {
        const double step = static_cast<double>(3.1415927f / static_cast<float>(n));
        for (int i = 0; i < n; ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(i * step));
    }
    return w;
}

// The analysis frame sits at the start of the transform, zeros after it;
// the IDWT keeps its own frame's worth of the inverse. So sample i of a
// frame carries both windows up to the shorter frame, nothing beyond.
OverlapGain overlap_gain(const FrameSettings &in, const FrameSettings &out, int hop) {
    const std::vector<float> a = window_values(in.window, in.frame), s = window_values(out.window, out.frame);
    const std::size_t kept = std::min(a.size(), s.size());
    const auto step = static_cast<std::size_t>(hop);
    OverlapGain gain{1e300, -1e300};
    // Each t is one position within the hop, and samples t, t + hop, t + 2 hop and so on are what
    // the overlapping frames add there. Sine windows on both sides at half a frame give sin² +
    // cos² = 1; Hann on both sides at a quarter gives 1.5. If the hop exceeds the shorter frame,
    // some positions get nothing and the least gain is 0. The hop must be at least 1, which hop_of
    // ensures.
    for (std::size_t t = 0; t < step; ++t) {
        double sum = 0.0;
        for (std::size_t i = t; i < kept; i += step) sum += static_cast<double>(a[i]) * static_cast<double>(s[i]);
        gain.least = std::min(gain.least, sum);
        gain.largest = std::max(gain.largest, sum);
    }
    return gain;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// A gain of 1.5 reads "+3.5 dB". Zero has no logarithm and is named instead, and values that would
// round to zero lose their sign.
std::string decibels(double gain) {
    if (!(gain > 0.0)) return "silence";
    const double db = 20.0 * std::log10(gain);
    if (std::fabs(db) < 0.05) return "0 dB";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", db);
    return text;
}

std::string pair_name(const FramePair &pair) { return "DWT \"" + pair.dwt + "\" -> IDWT \"" + pair.idwt + "\""; }

// A gain that varies by no more than the tolerance over the hop is given as one figure, otherwise
// as a range.
std::string gain_text(const OverlapGain &gain) {
    if (gain.is_one()) return "overlap-add gain 1, the input's level";
    if (gain.largest - gain.least <= gain_tolerance)
        return "overlap-add gain " + number_text(gain.largest) + " (" + decibels(gain.largest) + ")";
    return "overlap-add gain from " + number_text(gain.least) + " to " + number_text(gain.largest) +
           " within each hop (" + decibels(gain.least) + " to " + decibels(gain.largest) + ")";
}

} // namespace

// Returns the nearest DWT up the input 0 links, or null if they end elsewhere. The step limit ends
// the walk when units feed each other in a circle.
const UnitDesign *feeding_dwt(const GraphDesign &graph, const UnitIndex &index, const UnitDesign &idwt) {
    const UnitDesign *unit = &idwt;
    for (std::size_t steps = 0; steps <= graph.units.size(); ++steps) {
        const InputSource *chain = input_at(*unit, 0);
        if (!chain || chain->kind != InputSource::Kind::unit) return nullptr;
        unit = index.find(chain->unit);
        if (!unit) return nullptr;
        if (unit->unit == "DWT") return unit;
    }
    return nullptr;
}

// Gives -1 when the buffer number is not a constant, which settings_of then treats as unknown.
int transform_frames(const GraphDesign &graph, const UnitDesign &dwt) {
    const auto buffer = constant_at(dwt, 0);
    return buffer ? buffer_frames(graph, TRUNCATE_INT(*buffer, -1)) : -1;
}

// On a transform of 1024, frames of 0 or 4096 both become 1024, while 512 stays. Without a known
// transform size the truncated value is returned as it is.
int kept_frame(float value, int transform_size) {
    const int frame = TRUNCATE_INT(value, 0);
    return transform_size > 0 && (frame < 1 || frame > transform_size) ? transform_size : frame;
}

// Tests both ends, so a gain that only averages 1 over the hop does not pass.
bool OverlapGain::is_one() const {
    return std::fabs(least - 1.0) <= gain_tolerance && std::fabs(largest - 1.0) <= gain_tolerance;
}

// A pair is listed even when its settings are unknown; the gain is then left empty, and callers
// must check it.
std::vector<FramePair> frame_pairs(const GraphDesign &graph) {
    std::vector<FramePair> pairs;
    const UnitIndex index(graph);
    for (const UnitDesign &unit : graph.units) {
        if (unit.unit != "IDWT") continue;
        const UnitDesign *dwt = feeding_dwt(graph, index, unit);
        if (!dwt) continue;
        FramePair pair;
        pair.dwt = dwt->id;
        pair.idwt = unit.id;
        const int transform_size = transform_frames(graph, *dwt);
        // Window, frame and wavelet are inputs 3, 5 and 6 of a DWT but 1, 2 and 3 of an IDWT. Both
        // sides are limited by the transform size of the DWT's buffer.
        pair.analysis = settings_of(*dwt, 3, 5, 6, transform_size);
        pair.synthesis = settings_of(unit, 1, 2, 3, transform_size);
        const auto hop = constant_at(*dwt, 2);
        if (pair.analysis && pair.synthesis && hop) {
            // Uses the frame after kept_frame has limited it, so a frame input of 0 gives a hop
            // measured from the whole buffer.
            pair.hop = hop_of(*hop, pair.analysis->frame, graph.block_size);
            pair.gain = overlap_gain(*pair.analysis, *pair.synthesis, pair.hop);
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

std::string describe_pair(const FramePair &pair) {
    std::string text = pair_name(pair) + ": ";
    if (!pair.gain) return text + "overlap-add gain unknown: a window, frame, wavelet or hop is not a constant";
    // frame_pairs sets a gain only when both settings are present, so these need no check of their
    // own.
    const FrameSettings &in = *pair.analysis, &out = *pair.synthesis;
    text += window_kind_name(in.window) + " in, " + window_kind_name(out.window) + " out at a hop of " +
            std::to_string(pair.hop) + " of " + std::to_string(in.frame);
    if (out.frame != in.frame) text += " (" + std::to_string(out.frame) + " kept)";
    return text + ": " + gain_text(*pair.gain);
}

// The three checks are independent, so one pair can give several lines.
std::vector<std::string> frame_pair_warnings(const GraphDesign &graph) {
    std::vector<std::string> lines;
    for (const FramePair &pair : frame_pairs(graph)) {
        if (!pair.analysis || !pair.synthesis) continue;
        const FrameSettings &in = *pair.analysis, &out = *pair.synthesis;
        const std::string at = graph.source + ": " + pair_name(pair) + ": ";
        if (in.wavelet != out.wavelet)
            lines.push_back(at + "analysed with " + wavelet_kind_name(in.wavelet) + " but resynthesised with " +
                            wavelet_kind_name(out.wavelet) +
                            "; the inverse does not undo the transform, so even unchanged frames come out changed");
        if (in.frame != out.frame)
            lines.push_back(at + "frames of " + std::to_string(in.frame) + " samples in but " +
                            std::to_string(out.frame) + " out; the IDWT overlap-adds frames the DWT did not make");
        // Different windows can still fit together: Hann in and none out at half a frame adds up
        // to 1 and gives no warning.
        if (in.window != out.window && !(pair.gain && pair.gain->is_one()))
            lines.push_back(at + window_kind_name(in.window) + " window in but " + window_kind_name(out.window) +
                            " out, which do not overlap-add to 1 at a hop of " + std::to_string(pair.hop) +
                            "; give both the same window");
    }
    return lines;
}

// Judges the level alone, so matching windows can be reported too, such as Hann on both sides at a
// quarter frame with its gain of 1.5. Pairs of unknown gain are passed over.
std::vector<std::string> overlap_gain_warnings(const GraphDesign &graph) {
    std::vector<std::string> lines;
    for (const FramePair &pair : frame_pairs(graph)) {
        if (!pair.gain || pair.gain->is_one()) continue;
        lines.push_back(graph.source + ": " + pair_name(pair) + ": " + gain_text(*pair.gain) +
                        ", so the output is not at the input's level; sine windows at a hop of 0.5, or none at a "
                        "hop of 1, keep it");
    }
    return lines;
}

} // namespace norvane

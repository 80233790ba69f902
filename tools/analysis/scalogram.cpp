/*
 * Turns frames of wavelet coefficients into a picture of magnitude per level over time.
 * frame_timing() walks the graph back to its DWT for the frame and hop sizes that place frames on
 * the time axis. add_frame() then spreads each frame over the pixel columns it owns, and draw()
 * paints the grid relative to its loudest cell. The first frame of two or more coefficients fixes
 * the number of levels and the size of the grid for all that follow.
 */
#include "tools/analysis/scalogram.h"

#include "tools/graph/input_error.h"
#include "tools/analysis/transform_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace norvane {

namespace {

constexpr double range_db = 60.0;
constexpr int scale = 2; // text scale
constexpr Colour paper{255, 255, 255};
constexpr Colour ink{32, 32, 32};
constexpr Colour rule{160, 160, 160};
constexpr int margin_left = 170, margin_right = 110, margin_top = 22, margin_bottom = 64;

// The picture is laid out before the render starts, so a value that is known only while the graph
// runs cannot be used here.
float constant_of(const UnitDesign &unit, std::size_t index, const std::string &where) {
    const InputSource &input = unit.inputs.at(index);
    if (input.kind != InputSource::Kind::constant)
        throw InputError(where + ": the DWT's " + (index == 0 ? "buffer" : "frame size") +
                         " must be a constant to draw its frames");
    return input.value;
}

// The DWT's hop as the unit computes it: the fraction limited to 0 .. 1,
// times the frame size, rounded down to whole blocks.
int dwt_hop(const UnitDesign &dwt, int frame_size, int block_size) {
    // A fraction that is not constant is taken as 0.5. The negated comparisons below also catch
    // NaN, which becomes 1.
    float f = dwt.inputs.at(2).kind == InputSource::Kind::constant ? dwt.inputs[2].value : 0.5f;
    if (!(f < 1.0f)) f = 1.0f;
    if (!(f > 0.0f)) f = 0.0f;
    const int hop = static_cast<int>(f * static_cast<float>(frame_size));
    // A frame of 1000 at fraction 0.5 with blocks of 64 gives 500, cut to 7 blocks or 448 samples.
    // A fraction of 0 still gives one block.
    return std::max(hop / block_size * block_size, block_size);
}

// A tick step of 1, 2 or 5 times a power of ten giving at most `most` ticks.
double tick_step(double seconds, int most) {
    // The factors 2, 2.5, 2 repeat, so the step runs 0.001, 0.002, 0.005, 0.01 and on. For 30
    // seconds and at most 10 ticks it stops at 5, since 30 / 2 is 15 and 30 / 5 is 6.
    double step = 0.001;
    for (int i = 0; seconds / step > most; ++i)
        step *= (i % 3 == 1) ? 2.5 : 2.0;
    return step;
}

std::string tick_label(double seconds, double step) {
    char text[32];
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

} // namespace

FrameTiming frame_timing(const GraphDesign &graph, const std::string &unit_id) {
    const UnitDesign *unit = graph.find(unit_id);
    if (!unit) throw InputError("--at " + unit_id + ": no unit of the graph has this id");
    // Follow input 0 (the chain, or chain A) upstream to the DWT.
    for (std::size_t steps = 0; unit && unit->unit != "DWT" && steps <= graph.units.size(); ++steps) {
        // A chain that begins at a constant or an input channel ends the walk with null; the step
        // limit ends one that loops back on itself.
        const InputSource &chain = unit->inputs.at(0);
        unit = chain.kind == InputSource::Kind::unit ? graph.find(chain.unit) : nullptr;
    }
    if (!unit || unit->unit != "DWT")
        throw InputError("--at " + unit_id + ": no DWT feeds this unit, so it receives no coefficient frames");
    const std::string where = graph.where(*unit);
    const int buffer = static_cast<int>(constant_of(*unit, 0, where));
    const int transform = buffer_frames(graph, buffer);
    int frame = static_cast<int>(constant_of(*unit, 5, where));
    if (frame < 1 || frame > transform) frame = transform;
    return {frame, dwt_hop(*unit, frame, graph.block_size)};
}

Scalogram::Scalogram(const ScalogramLayout &layout) : layout_(layout) {
    // Both are kept at 1 or more because add_frame() divides by the width and by the samples per
    // column.
    layout_.width = std::max(layout_.width, 1);
    layout_.total_frames = std::max<std::size_t>(layout_.total_frames, 1);
}

void Scalogram::ensure_levels(std::size_t count) {
    if (levels_ > 0 || count < 2) return;
    levels_ = transform_levels(count);
    grid_.assign(static_cast<std::size_t>(levels_) * static_cast<std::size_t>(layout_.width), 0.0f);
}

// A frame ends with the block it arrives in and owns one hop around its centre. Block 15 of 64
// samples ends at 1024, so a frame of 1024 starts at 0 and with a hop of 512 owns 256 to 768. At
// 40 samples per column that is columns 6 to 19.
void Scalogram::add_frame(std::uint64_t block, std::span<const float> coefficients) {
    ensure_levels(coefficients.size());
    if (levels_ == 0) return;
    ++frames_added_;
    const double transform = static_cast<double>(coefficients.size());
    const double end = static_cast<double>(block + 1) * layout_.block_size;
    const double start = end - layout_.timing.frame_size;
    const double centre = start + layout_.timing.frame_size / 2.0;
    const double owned_from = centre - layout_.timing.hop / 2.0;
    const double owned_to = centre + layout_.timing.hop / 2.0;
    const double per_column = static_cast<double>(layout_.total_frames) / layout_.width;

    const int first = std::max(0, static_cast<int>(std::floor(owned_from / per_column)));
    const int last = std::min(layout_.width - 1, static_cast<int>(std::ceil(owned_to / per_column)) - 1);
    for (int x = first; x <= last; ++x) {
        // Clips the column to the owned time, counted from the frame's start: column 6 in the
        // example covers 256 to 280, not 240 to 280.
        const double from = std::max(x * per_column, owned_from) - start;
        const double to = std::min((x + 1) * per_column, owned_to) - start;
        if (to <= from) continue;
        for (int level = 0; level < levels_; ++level) {
            // A level has n = 2^level coefficients, stored at n to 2n - 1. With 1024 coefficients,
            // level 3 has 8 of 128 samples each, so samples 256 to 280 fall in k = 2, which is
            // coefficient 10. A frame shorter than the first one ends the loop at the levels it
            // holds.
            const std::size_t n = std::size_t{1} << level;
            if (2 * n > coefficients.size()) break;
            const double span = transform / static_cast<double>(n);
            const auto k0 = static_cast<std::size_t>(std::clamp(std::floor(from / span), 0.0, double(n - 1)));
            const auto k1 = static_cast<std::size_t>(std::clamp(std::ceil(to / span) - 1, double(k0), double(n - 1)));
            float magnitude = 0.0f;
            for (std::size_t k = k0; k <= k1; ++k)
                magnitude = std::max(magnitude, std::fabs(coefficients[n + k]));
            float &cell = grid_[static_cast<std::size_t>(level) * static_cast<std::size_t>(layout_.width) +
                                static_cast<std::size_t>(x)];
            // The largest value wins, so a short peak stays visible when several coefficients or
            // frames share a column.
            cell = std::max(cell, magnitude);
        }
    }
}

// Infinite cells are passed over, since an infinite peak would push all finite cells to the bottom
// of the range. An empty grid gives 0.
double Scalogram::loudest() const {
    float peak = 0.0f;
    for (const float value : grid_)
        if (std::isfinite(value)) peak = std::max(peak, value);
    return peak;
}

namespace {

// "12k", "1.5k", "750", "47"
std::string short_hertz(double hz) {
    char text[32];
    if (hz >= 1000.0)
        std::snprintf(text, sizeof text, "%gk", std::round(hz / 100.0) / 10.0);
    else
        std::snprintf(text, sizeof text, "%.0f", hz);
    return text;
}

} // namespace

std::string band_label(int level, int levels, double sample_rate) {
    const LevelBand band = level_band(level, levels, sample_rate);
    return short_hertz(band.low) + "-" + short_hertz(band.high);
}

Image Scalogram::draw() const {
    // With no frames added, one blank band is drawn, so the divisions by the level count and by
    // the plot height still hold.
    const int levels = std::max(levels_, 1);
    const int band = std::clamp(384 / levels, 12, 48);
    const int plot_w = layout_.width;
    const int plot_h = levels * band;
    Image image(margin_left + plot_w + margin_right, margin_top + plot_h + margin_bottom, paper);

    // The bands, finest level on top.
    const double peak = loudest();
    image.fill(margin_left, margin_top, plot_w, plot_h, colour_map(0.0));
    for (int level = 0; level < levels_; ++level) {
        const int top = margin_top + (levels_ - 1 - level) * band;
        for (int x = 0; x < plot_w; ++x) {
            const double value =
                grid_[static_cast<std::size_t>(level) * static_cast<std::size_t>(plot_w) + static_cast<std::size_t>(x)];
            // Zero cells get the bottom of the range instead of the logarithm of 0. The next line
            // maps -60 dB to 0, -30 dB to 0.5 and the peak to 1, and leaves one row of each band
            // as a gap.
            const double db = peak > 0.0 && value > 0.0 ? 20.0 * std::log10(value / peak) : -range_db;
            image.fill(margin_left + x, top, 1, band - 1, colour_map(1.0 + db / range_db));
        }
        const int y = top + (band - glyph_height * scale) / 2;
        image.text(4, y, std::to_string(level), scale, ink);
        const std::string hz = band_label(level, levels_, layout_.sample_rate);
        image.text(margin_left - 10 - text_width(hz, scale), y, hz, scale, ink);
    }
    image.text(4, 2, "level", scale, ink);
    image.text(margin_left - 10 - text_width("Hz", scale), 2, "Hz", scale, ink);

    // Time axis.
    const double seconds = static_cast<double>(layout_.total_frames) / layout_.sample_rate;
    const double step = tick_step(seconds, 10);
    const int axis_y = margin_top + plot_h;
    image.fill(margin_left, axis_y, plot_w, 1, ink);
    // The small allowance keeps a tick at the very end of the axis when rounding puts it just past
    // `seconds`.
    for (int tick = 0; tick * step <= seconds + 1e-9; ++tick) {
        const double t = tick * step;
        const int x = margin_left + static_cast<int>(std::lround(t / seconds * plot_w));
        image.fill(x, axis_y, 1, 6, ink);
        const std::string label = tick_label(t, step);
        image.text(x - text_width(label, scale) / 2, axis_y + 10, label, scale, ink);
    }
    const std::string title = "time (s)";
    image.text(margin_left + plot_w / 2 - text_width(title, scale) / 2, axis_y + 10 + glyph_height * scale + 12, title,
               scale, ink);

    // Colour key.
    const int key_x = margin_left + plot_w + 20;
    for (int y = 0; y < plot_h; ++y)
        image.fill(key_x, margin_top + y, 16, 1, colour_map(1.0 - double(y) / (plot_h - 1)));
    image.fill(key_x - 1, margin_top - 1, 18, 1, rule);
    image.fill(key_x - 1, margin_top + plot_h, 18, 1, rule);
    image.text(key_x + 22, margin_top, "0 dB", scale, ink);
    image.text(key_x + 22, margin_top + plot_h - glyph_height * scale, "-60", scale, ink);
    return image;
}

} // namespace norvane

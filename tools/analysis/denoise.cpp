#include "tools/analysis/denoise.h"

#include "tools/analysis/adaptive_denoise.h"
#include "tools/graph/built_graph.h"
#include "tools/graph/graph_check.h"
#include "tools/graph/input_error.h"
#include "tools/graph/input_value.h"
#include "tools/analysis/level_noise.h"
#include "tools/sound/audio_stream.h"
#include "tools/render/block_stream.h"
#include "tools/render/stream_render.h"
#include "tools/analysis/transform_levels.h"
#include "tools/graph/warning.h"
#include "tools/sound/same_length_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace norvane {

namespace {

// Frames of unit white noise that calibrate the level-wise estimate: the
// coarse levels' groups span tens of frames, and their lower quantile
// needs a hundred groups or more.
constexpr std::size_t calibration_frames = 4096;
// The first pass takes frames that tile the input (a hop of one frame)
// once the input holds this many: every fourth frame of the chain's at the
// default hop, each made like the chain's, through the same window, for a
// quarter of the transforms. Each sample still lies in one frame, and the
// coarse levels' short-time energies, a group of frames each, still number
// over a hundred for their lower quantile. Shorter inputs take every frame: on the 6-s pieces of
// scripts/quality (93 tiles at 8 kHz) the coarse levels' estimates of pink
// noise moved enough to cost 0.1 dB.
constexpr std::size_t least_tiles = 4096;
// Beyond twice as many tiles, only every k-th is taken, k the most that
// leaves this many: ten minutes at 48 kHz are 56250 tiles, of which every
// sixth is taken.
constexpr std::size_t most_sampled_tiles = 2 * least_tiles;

// The hop as DWT computes it: fraction times frame in single precision.
int hop_samples(const DenoiseSettings &s) {
    return static_cast<int>(s.hop * static_cast<float>(s.frame_size));
}

} // namespace

// The module's analysis and synthesis window, in double precision.
std::vector<double> denoise_window_values(int kind, int n) {
    std::vector<double> w(static_cast<std::size_t>(n), 1.0);
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / n;
        if (kind == 1) w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x);
        if (kind == 0) w[static_cast<std::size_t>(i)] = std::sin(std::numbers::pi * x);
    }
    return w;
}

namespace {

// Each output sample is the sum over the frames covering it of the product
// of the two windows; with these windows and hops the sum is the same for
// every sample, and it is taken as the mean over one hop.
double overlap_gain(const std::vector<double> &w, int hop) {
    double sum = 0.0;
    for (const double v : w) sum += v * v;
    return sum / hop;
}

double rms(const std::vector<double> &w) {
    double sum = 0.0;
    for (const double v : w) sum += v * v;
    return std::sqrt(sum / static_cast<double>(w.size()));
}

// What the first pass gathers of one channel's frames.
struct LevelStats {
    double scaling_squares = 0.0;       // of the scaling coefficient, index 0
    double scaling_largest = 0.0;
    std::vector<double> sum_squares;    // per level
    std::vector<double> largest;        // per level
    LevelNoiseEstimator level_noise;
    std::size_t frames = 0;

    explicit LevelStats(int levels)
        : sum_squares(static_cast<std::size_t>(levels), 0.0), largest(static_cast<std::size_t>(levels), 0.0),
          level_noise(levels) {}

    void add(const float *frame, int size, const std::vector<double> &window) {
        ++frames;
        level_noise.add_frame(frame, size, window);
        scaling_squares += static_cast<double>(frame[0]) * frame[0];
        scaling_largest = std::max(scaling_largest, static_cast<double>(std::fabs(frame[0])));
        for (int j = 0, first = 1; first < size; ++j, first *= 2) {
            double sum = 0.0, top = largest[static_cast<std::size_t>(j)];
            for (int i = first; i < 2 * first; ++i) {
                const double c = frame[i];
                sum += c * c;
                top = std::max(top, std::fabs(c));
            }
            sum_squares[static_cast<std::size_t>(j)] += sum;
            largest[static_cast<std::size_t>(j)] = top;
        }
    }
};

// Each level's noise deviation in sample units (the white noise that gives
// the same), measured on a recording of the noise alone: the level's mean
// square over unit white noise's through the same transform and window.
std::vector<double> profile_sigma(const LevelStats &profile, const LevelStats &unit) {
    std::vector<double> sigma;
    for (std::size_t j = 0; j < profile.sum_squares.size(); ++j) {
        const double p = profile.frames > 0 ? profile.sum_squares[j] / static_cast<double>(profile.frames) : 0.0;
        const double u = unit.frames > 0 ? unit.sum_squares[j] / static_cast<double>(unit.frames) : 0.0;
        sigma.push_back(u > 0.0 ? std::sqrt(p / u) : 0.0);
    }
    return sigma;
}

// `profile`: the noise alone, whose levels are taken as they are measured
// rather than estimated from the input.
ChannelPlan channel_plan(LevelStats &stats, const LevelStats &unit, double window_rms, const DenoiseSettings &s,
                         const LevelStats *profile) {
    ChannelPlan plan;
    plan.frames = stats.frames;
    const int levels = transform_levels(static_cast<std::size_t>(s.frame_size));
    LevelNoise level_noise = stats.level_noise.result(unit.level_noise);
    if (profile) {
        const std::vector<double> sigma = profile_sigma(*profile, unit);
        level_noise = fit_level_noise(sigma);
        level_noise.sigma = sigma; // measured: no model needed
    }
    plan.noise_slope = level_noise.slope;
    plan.noise_level = level_noise.noise_level;
    // The finest level's noise, unless it holds none: then that of the
    // finest level that does, in the same units (white-equivalent).
    const int from = plan.noise_level >= 0 ? plan.noise_level : levels - 1;
    plan.noise = from >= 0 && static_cast<std::size_t>(from) < level_noise.sigma.size()
                     ? level_noise.sigma[static_cast<std::size_t>(from)]
                     : 0.0;
    plan.coefficient_noise = plan.noise * window_rms;
    std::vector<double> totals(static_cast<std::size_t>(levels), 0.0);
    for (int j = 0; j < levels; ++j) {
        const auto u = static_cast<std::size_t>(j);
        const double count = static_cast<double>(stats.frames) * std::ldexp(1.0, j);
        const double mean_square = count > 0 ? stats.sum_squares[u] / count : 0.0;
        LevelThreshold level;
        level.level = j;
        level.first_index = 1 << j;
        const double unit_count = static_cast<double>(unit.frames) * std::ldexp(1.0, j);
        level.noise = level_noise.sigma[u] * std::sqrt(unit.sum_squares[u] / unit_count);
        const double n2 = level.noise * level.noise;
        level.signal = std::sqrt(std::max(mean_square - n2, 0.0));
        level.largest = stats.largest[u];
        level.unit_quantile = unit.level_noise.quantiles()[u];
        level.unit_rms = std::sqrt(unit.sum_squares[u] / unit_count);
        totals[u] = s.strength * (level.signal > 0.0 ? bayes_factor * n2 / level.signal : stats.largest[u]);
        plan.levels.push_back(level);
    }
    // The scaling coefficient's noise: measured on the profile, else the
    // model one level coarser than the coarsest.
    const double unit_scaling = unit.frames > 0 ? std::sqrt(unit.scaling_squares / static_cast<double>(unit.frames)) : 0.0;
    plan.scaling_noise =
        profile ? (profile->frames > 0 ? std::sqrt(profile->scaling_squares / static_cast<double>(profile->frames)) : 0.0)
                : (level_noise.sigma.empty() ? 0.0 : level_noise.sigma[0] * std::exp2(level_noise.slope) * unit_scaling);
    plan.unit_scaling = unit_scaling;
    plan.scaling_largest = stats.scaling_largest;
    // Totals may only rise toward the finest level (see the header).
    for (int j = levels - 2; j >= 0; --j)
        totals[static_cast<std::size_t>(j)] = std::min(totals[static_cast<std::size_t>(j)], totals[static_cast<std::size_t>(j) + 1]);
    float below = 0.0f;
    for (LevelThreshold &level : plan.levels) {
        level.total = static_cast<float>(totals[static_cast<std::size_t>(level.level)]);
        level.increment = level.total - below;
        below = level.total;
    }
    return plan;
}

GraphDesign empty_graph(const DenoiseSettings &s, int channels) {
    GraphDesign graph;
    graph.source = "denoise";
    graph.block_size = s.block_size;
    graph.buffers.assign(static_cast<std::size_t>(channels), s.frame_size);
    return graph;
}

// The first pass over `input`: what each channel's frames hold, through
// the DWT of each of `wavelets` (stats k * channels + c: wavelet k, channel
// c), all in one graph so that the input is read once.
// `tiled`: frames that tile the input, a sample of them in a very long one
// (most_sampled_tiles), rather than the chain's.
std::vector<LevelStats> gather_stats(SoundSource &input, const Module &module, const DenoiseSettings &settings,
                                     const DenoisePlan &plan, const std::vector<double> &window,
                                     const std::vector<int> &wavelets, bool tiled, ProgressBar *progress,
                                     std::uint64_t progress_base) {
    const std::size_t length = *input.length();
    const auto frame = static_cast<std::size_t>(settings.frame_size);
    DenoiseSettings s = settings;
    const std::size_t tiles = length / frame;
    if (tiled) s.hop = 1.0f;
    const std::size_t every = tiled ? std::max<std::size_t>(1, tiles / most_sampled_tiles) : 1;
    const int channels = input.channels();
    const int lanes_count = channels * static_cast<int>(wavelets.size());
    GraphDesign graph = empty_graph(s, lanes_count);
    for (std::size_t k = 0; k < wavelets.size(); ++k)
        for (int c = 0; c < channels; ++c) {
            const int at = static_cast<int>(k) * channels + c;
            graph.units.push_back(denoise_dwt(s, plan.window, c, at, wavelets[k], "dwt" + channel_suffix(at)));
            graph.outputs.push_back(graph.units.back().id);
        }
    check_graph(graph, module, channels);
    BuiltGraph built = build_graph(graph, module, input.sample_rate(), GraphUse::offline);

    // Frames wholly inside the input, unless the input is shorter than one:
    // the zeros before and after it would pass for silence without noise.
    const auto block = static_cast<std::size_t>(s.block_size);
    const auto inside = [&](std::size_t end) { return length < frame || (end >= frame && end <= length); };

    std::vector<LevelStats> stats(static_cast<std::size_t>(lanes_count), LevelStats(transform_levels(frame)));
    const auto take = [&](int c) {
        const SoundBuffer &buffer = built.world->buffers().record(static_cast<std::size_t>(c));
        stats[static_cast<std::size_t>(c)].add(buffer.sample_data, buffer.sample_count, window);
    };
    if (tiled) {
        // Tile by tile, the graph run only over the tiles taken: with a hop
        // of one frame each frame is the samples fed since the last.
        std::vector<float> read(frame * static_cast<std::size_t>(channels));
        std::vector<std::vector<float>> lanes(static_cast<std::size_t>(channels), std::vector<float>(frame));
        std::vector<std::vector<float>> out(static_cast<std::size_t>(lanes_count), std::vector<float>(block));
        std::vector<const float *> in_ptr(static_cast<std::size_t>(channels));
        std::vector<float *> out_ptr;
        for (auto &o : out) out_ptr.push_back(o.data());
        for (std::size_t t = 0; t < tiles; ++t) {
            // A source gives fewer frames than asked only at its end.
            if (input.read(read.data(), frame) < frame) break;
            if (progress) progress->update(progress_base + (t + 1) * frame);
            if (t % every != 0) continue;
            for (std::size_t c = 0; c < lanes.size(); ++c)
                for (std::size_t i = 0; i < frame; ++i) lanes[c][i] = read[i * lanes.size() + c];
            for (std::size_t b = 0; b < frame; b += block) {
                for (std::size_t c = 0; c < lanes.size(); ++c) in_ptr[c] = lanes[c].data() + b;
                run_block(built, in_ptr.data(), channels, out_ptr.data());
            }
            for (int c = 0; c < lanes_count; ++c)
                if (out[static_cast<std::size_t>(c)][0] >= 0.0f) take(c);
        }
        if (progress) progress->update(progress_base + length);
        return stats;
    }
    StreamOptions options;
    options.progress = progress;
    options.progress_base = progress_base;
    options.after_block = [&](std::uint64_t b) {
        const std::size_t end = (static_cast<std::size_t>(b) + 1) * block;
        if (!inside(end)) return;
        for (int c = 0; c < lanes_count; ++c)
            if (built.graph->output(built.outputs[static_cast<std::size_t>(c)])[0] >= 0.0f) take(c);
    };
    // The DWT outputs only say whether a frame is ready; nothing is written.
    const std::vector<Lane> lanes{whole_input_lane(built, channels)};
    DiscardSink discard;
    render_stream(lanes, input, discard, options);
    return stats;
}

// Unit white noise for the same DWT and window: how each level's median
// estimate and mean square respond to a noise of deviation 1. At the
// coarse levels a wavelet spans much of the frame, so the window at a
// coefficient's nominal place no longer says how much of the noise it
// carries; the response measured on this noise does, for any wavelet.
Audio unit_noise(const DenoiseSettings &s, const DenoisePlan &plan, bool tiled) {
    const auto hop = static_cast<std::size_t>(tiled ? s.frame_size : plan.hop_samples);
    Audio noise = silent_audio(48000.0, 1, static_cast<std::size_t>(s.frame_size) * 2 + hop * calibration_frames);
    std::mt19937 rng(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float &x : noise.channels[0]) x = normal(rng);
    return noise;
}

void check_profile(SoundSource &profile, SoundSource &input) {
    if (profile.channels() != 1 && profile.channels() != input.channels())
        throw InputError("the noise profile has " + std::to_string(profile.channels()) + " channels: it must have one or " +
                         std::to_string(input.channels()) + ", as the input");
    if (profile.sample_rate() != input.sample_rate())
        throw InputError("the noise profile's sample rate " + format_number(static_cast<float>(profile.sample_rate())) +
                         " Hz is not the input's " + format_number(static_cast<float>(input.sample_rate())) + " Hz");
    if (!profile.length())
        throw InputError("the noise profile's length must be known in advance; a pipe must be held in a file first");
    if (*profile.length() == 0) throw InputError("the noise profile holds no sound");
}

// Said once per channel whose finest levels hold almost no noise: the
// thresholds come from a coarser level, which a user of a band-limited
// recording expects, and which a wrong guess would show.
void warn_of_empty_levels(const DenoisePlan &plan, double rate) {
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        const ChannelPlan &channel = plan.channels[c];
        const int levels = static_cast<int>(channel.levels.size());
        if (channel.noise_level < 0 || channel.noise_level >= levels - 1) continue;
        const std::string which = plan.channels.size() > 1 ? "channel " + std::to_string(c + 1) + ": " : "";
        const LevelBand empty = level_band(channel.noise_level + 1, levels, rate);
        warn(which + "almost no noise above " + hertz_text(empty.low) +
             " Hz (a band-limited recording?); the noise level is read from level " +
             std::to_string(channel.noise_level) + " (" + band_text(level_band(channel.noise_level, levels, rate)) +
             " Hz) instead of the finest");
    }
}

} // namespace

std::string channel_suffix(int channel) { return channel == 0 ? std::string() : "." + std::to_string(channel); }

UnitDesign denoise_dwt(const DenoiseSettings &s, int window, int channel, int buffer, int wavelet,
                       const std::string &id) {
    return {id, "DWT", Rate::audio,
            {InputSource::constant(static_cast<float>(buffer)), InputSource::channel_of(channel, Rate::audio),
             InputSource::constant(s.hop), InputSource::constant(static_cast<float>(window)), InputSource::constant(0),
             InputSource::constant(static_cast<float>(s.frame_size)), InputSource::constant(static_cast<float>(wavelet))}};
}

bool blends(const DenoiseSettings &s) { return s.follow && s.blend > 0.0f && s.blend_wavelet != s.wavelet; }

std::vector<int> chain_wavelets(const DenoiseSettings &s) {
    std::vector<int> wavelets{s.wavelet};
    if (blends(s)) wavelets.push_back(s.blend_wavelet);
    return wavelets;
}

int denoise_window(float hop) {
    if (hop >= 1.0f) return -1;
    if (hop >= 0.5f) return 0;
    return 1;
}

void check_denoise_settings(const DenoiseSettings &s) {
    // The size is known to be positive before its levels are asked for.
    if (s.frame_size < 2 * s.block_size ||
        s.frame_size != (1 << transform_levels(static_cast<std::size_t>(s.frame_size))))
        throw InputError("--frame " + std::to_string(s.frame_size) + ": must be a power of two of at least " +
                         std::to_string(2 * s.block_size) + " samples");
    const float hop = s.hop;
    const bool halving = hop > 0.0f && hop <= 1.0f && std::exp2(std::round(std::log2(hop))) == hop;
    const int samples = hop_samples(s);
    if (!halving || samples < s.block_size)
        throw InputError("--hop " + format_number(hop) + ": must be 1, 1/2, 1/4, ... of the frame, and at least one block (" +
                         std::to_string(s.block_size) + " samples)");
    if (!(s.blend >= 0.0f && s.blend <= 1.0f))
        throw InputError("--blend " + format_number(s.blend) + ": must be 0 to 1");
    if (s.follow && (s.smooth < 0 || s.smooth > 64))
        throw InputError("--smooth " + std::to_string(s.smooth) + ": must be 0 to 64 frames");
    if (s.causal && !s.follow) throw InputError("--causal: the thresholds must follow the signal; not with --fixed");
    if (s.causal && !(s.causal_span > 0.0 && s.causal_span <= 600.0))
        throw InputError("--causal-span " + format_number(static_cast<float>(s.causal_span)) + ": must be above 0 and at most 600 s");
    if (!(s.strength >= 0.0f) || !std::isfinite(s.strength))
        throw InputError("--strength " + format_number(s.strength) + ": must be 0 or more");
}

DenoisePlan plan_denoise(const Audio &input, const Module &module, const DenoiseSettings &s) {
    AudioSource source(input);
    return plan_denoise(source, module, s);
}

DenoisePlan plan_denoise(SoundSource &input, const Module &module, const DenoiseSettings &s, ProgressBar *progress,
                         std::uint64_t progress_base, SoundSource *profile) {
    check_denoise_settings(s);
    if (!input.length())
        throw InputError("the noise estimate needs the input's length in advance; a pipe must be held in a file first");
    DenoisePlan plan;
    plan.window = denoise_window(s.hop);
    plan.hop_samples = hop_samples(s);
    const std::vector<double> window = denoise_window_values(plan.window, s.frame_size);
    plan.gain = overlap_gain(window, plan.hop_samples);
    plan.latency = static_cast<std::size_t>(s.frame_size - s.block_size);

    if (s.follow) plan.latency += adaptive_delay(s, plan.hop_samples);

    // The unit noise is framed as the input is, so that its groups of
    // frames hold coefficients as alike as the input's.
    // A causal chain estimates on the chain's own frames, never tiles.
    const bool tiled =
        !s.causal && *input.length() / static_cast<std::size_t>(s.frame_size) >= least_tiles;
    Audio noise = unit_noise(s, plan, tiled);
    AudioSource noise_source(noise);
    const std::vector<int> wavelets = chain_wavelets(s);
    const std::vector<LevelStats> unit = gather_stats(noise_source, module, s, plan, window, wavelets, tiled, nullptr, 0);
    // A causal plan reads nothing of the input: its levels start empty.
    plan.causal = s.causal && s.follow && !profile;
    std::vector<LevelStats> stats =
        plan.causal ? std::vector<LevelStats>(static_cast<std::size_t>(input.channels()) * wavelets.size(),
                                              LevelStats(transform_levels(static_cast<std::size_t>(s.frame_size))))
                    : gather_stats(input, module, s, plan, window, wavelets, tiled, progress, progress_base);
    const std::size_t channels = static_cast<std::size_t>(input.channels());
    std::vector<LevelStats> noise_alone;
    if (profile) {
        check_profile(*profile, input);
        plan.profiled = true;
        noise_alone = gather_stats(*profile, module, s, plan, window, wavelets, false, nullptr, 0);
    }
    // A profile of one channel serves every channel of the input.
    const auto profile_of = [&](std::size_t i) -> const LevelStats * {
        if (!profile) return nullptr;
        const auto profile_channels = static_cast<std::size_t>(profile->channels());
        const std::size_t k = i / channels, c = i % channels;
        return &noise_alone[k * profile_channels + (profile_channels == 1 ? 0 : c)];
    };
    const double window_rms = rms(window);
    for (std::size_t i = 0; i < stats.size(); ++i)
        (i < channels ? plan.channels : plan.blend_channels)
            .push_back(channel_plan(stats[i], unit[i / channels], window_rms, s, profile_of(i)));
    warn_of_empty_levels(plan, input.sample_rate());
    return plan;
}

GraphDesign denoise_graph(const DenoiseSettings &s, const DenoisePlan &plan) {
    const int channels = static_cast<int>(plan.channels.size());
    GraphDesign graph = empty_graph(s, channels);
    for (int c = 0; c < channels; ++c) {
        const std::string suffix = channel_suffix(c);
        graph.units.push_back(denoise_dwt(s, plan.window, c, c, s.wavelet, "dwt" + suffix));
        std::string chain = graph.units.back().id;
        for (const LevelThreshold &level : plan.channels[static_cast<std::size_t>(c)].levels) {
            if (!(level.increment > 0.0f)) continue;
            UnitDesign unit{"level" + std::to_string(level.level) + suffix, "WT_SoftThreshold", Rate::control,
                          {InputSource::unit_output(chain), InputSource::constant(level.increment),
                           InputSource::constant(static_cast<float>(level.first_index))}};
            chain = unit.id;
            graph.units.push_back(std::move(unit));
        }
        graph.units.push_back({"idwt" + suffix, "IDWT", Rate::audio,
                               {InputSource::unit_output(chain), InputSource::constant(static_cast<float>(plan.window)),
                                InputSource::constant(static_cast<float>(s.frame_size)),
                                InputSource::constant(static_cast<float>(s.wavelet))}});
        graph.outputs.push_back(graph.units.back().id);
    }
    return graph;
}

Audio apply_denoise(const Audio &input, const Module &module, const DenoiseSettings &s, const DenoisePlan &plan) {
    Audio output = silent_audio(input.sample_rate, input.channel_count(), 0);
    AudioSource source(input);
    AudioSink sink(output, input.frames());
    apply_denoise(source, sink, module, s, plan);
    return output;
}

namespace {

void apply_denoise_unchecked(SoundSource &input, SoundSink &output, const Module &module, const DenoiseSettings &s,
                             const DenoisePlan &plan, ProgressBar *progress, std::uint64_t progress_base) {
    if (s.follow) {
        apply_adaptive_denoise(input, output, module, s, plan, progress, progress_base);
        return;
    }
    const GraphDesign graph = denoise_graph(s, plan);
    check_graph(graph, module, input.channels());
    BuiltGraph built = build_graph(graph, module, input.sample_rate(), GraphUse::offline);
    Lane lane = whole_input_lane(built, input.channels());
    lane.latencies.assign(built.outputs.size(), plan.latency);
    ScaledSink scaled(output, static_cast<float>(1.0 / plan.gain), static_cast<int>(built.outputs.size()));
    StreamOptions options;
    options.align = s.align;
    options.progress = progress;
    options.progress_base = progress_base;
    render_stream({lane}, input, scaled, options);
}

} // namespace

void apply_denoise(SoundSource &input, SoundSink &output, const Module &module, const DenoiseSettings &s,
                   const DenoisePlan &plan, ProgressBar *progress, std::uint64_t progress_base) {
    // The plan holds for the sound it measured only.
    if (!input.length()) throw InputError("denoising needs the input's length in advance");
    SameLengthSource checked(input, *input.length());
    apply_denoise_unchecked(checked, output, module, s, plan, progress, progress_base);
}

} // namespace norvane

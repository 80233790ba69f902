#include "tools/analysis/adaptive_denoise.h"

#include "tools/render/block_stream.h"
#include "tools/graph/graph_check.h"
#include "tools/render/render.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <memory>
#include <thread>
#include <string>

namespace norvane {

namespace {

// The threshold rule when thresholds follow the signal (frame_threshold.h):
// n * (factor * r + rise * r^2), r = n / s. A frame's own neighbourhood
// says more of its signal than the whole recording does, so the factor is
// lower than the fixed chain's; the square term raises the thresholds of
// the levels that are mostly noise. Measured on the tune half of
// scripts/quality's material with white noise: against BayesShrink's form
// at its best factor (1.5, rise 0), 0.05 dB more on music and 0.01 to 0.04
// on speech; factors of 1 to 1.2 with rises of 0.25 to 0.4 lie within
// 0.01 dB of each other.
constexpr double follow_factor = 1.0;
constexpr double follow_rise = 0.4;
// Coloured noise gets higher thresholds: strength times 1 + colour_gain *
// b, b the noise's slope (0.5 for pink). Pink noise puts most of its power
// in the coarse levels, of few coefficients a frame, where a frame's spread
// is least sure and the noise left is loudest. On the tune half with pink
// noise, a gain of 2 gave speech 0.6 to 0.9 dB and music 0 to 0.3 dB more
// (1: half that; 3 and 5 lost up to 0.5 dB on music); white noise is
// unchanged.
constexpr double colour_gain = 2.0;

double colour_strength(double slope) { return 1.0 + colour_gain * std::max(slope, 0.0); }

std::string head_name(int level, int channel) { return "level" + std::to_string(level) + channel_suffix(channel); }
std::string scaling_name(int channel) { return "scaling" + channel_suffix(channel); }
std::string gain_name(int channel) { return "gain" + channel_suffix(channel); }

// Whether a lane's noise is sure enough to gate on (AdaptiveDenoiser::write_gains).
bool sure_noise(bool profiled, int noise_level, int levels) { return profiled || noise_level == levels - 1; }

// A lane is one chain of one channel: lane i = k * C + c runs wavelet k on
// channel c. Buffers: 2i the analysis frames of lane i, 2i + 1 its chain's.
// Input channels: 0 .. C-1 the input, then L threshold channels per lane,
// then one per lane for the scaling coefficient.
// Outputs: a denoised signal per lane, then the analysis chain value of
// each lane. The chain's first unit names its buffer when built, so that
// the IDWT at the end takes that buffer; the host then sets it to -1 but in
// the blocks that bring a frame.
GraphDesign adaptive_graph(const DenoiseSettings &s, const DenoisePlan &plan, int levels) {
    const int channels = static_cast<int>(plan.channels.size());
    const std::vector<int> wavelets = chain_wavelets(s);
    const int lanes = channels * static_cast<int>(wavelets.size());
    GraphDesign graph;
    graph.source = "denoise";
    graph.block_size = s.block_size;
    const bool gains = s.gate;
    graph.buffers.assign(static_cast<std::size_t>((gains ? 3 : 2) * lanes), s.frame_size);
    std::vector<std::string> analysis;
    for (int i = 0; i < lanes; ++i) {
        const int wavelet = wavelets[static_cast<std::size_t>(i / channels)];
        graph.units.push_back(denoise_dwt(s, plan.window, i % channels, 2 * i, wavelet, "analysis" + channel_suffix(i)));
        analysis.push_back(graph.units.back().id);
        // The scaling coefficient's unit first, from index 0; then one per
        // level.
        UnitDesign scaling{scaling_name(i), "WT_SoftThreshold", Rate::control,
                           {InputSource::constant(static_cast<float>(2 * i + 1)),
                            InputSource::channel_of(channels + lanes * levels + i, Rate::control),
                            InputSource::constant(0.0f)}};
        InputSource chain = InputSource::unit_output(scaling.id);
        graph.units.push_back(std::move(scaling));
        for (int j = 0; j < levels; ++j) {
            UnitDesign unit{head_name(j, i), "WT_SoftThreshold", Rate::control,
                            {chain, InputSource::channel_of(channels + i * levels + j, Rate::control),
                             InputSource::constant(static_cast<float>(1 << j))}};
            chain = InputSource::unit_output(unit.id);
            graph.units.push_back(std::move(unit));
        }
        if (gains) {
            // Buffer 2 L + i holds the lane's gains, which the host writes
            // before the frame they are for arrives.
            UnitDesign unit{gain_name(i), "WT_Mul", Rate::control,
                            {chain, InputSource::constant(static_cast<float>(2 * lanes + i))}};
            chain = InputSource::unit_output(unit.id);
            graph.units.push_back(std::move(unit));
        }
        graph.units.push_back({"idwt" + channel_suffix(i), "IDWT", Rate::audio,
                               {chain, InputSource::constant(static_cast<float>(plan.window)),
                                InputSource::constant(static_cast<float>(s.frame_size)),
                                InputSource::constant(static_cast<float>(wavelet))}});
        graph.outputs.push_back(graph.units.back().id);
    }
    for (const std::string &id : analysis) graph.outputs.push_back(id);
    return graph;
}

BuiltGraph build_adaptive(const Module &module, const DenoiseSettings &s, const DenoisePlan &plan, double rate,
                          GraphUse use) {
    const int levels = plan.channels.empty() ? 0 : static_cast<int>(plan.channels.front().levels.size());
    GraphDesign graph = adaptive_graph(s, plan, levels);
    const int lanes = static_cast<int>(plan.channels.size() * chain_wavelets(s).size());
    check_graph(graph, module, static_cast<int>(plan.channels.size()) + lanes * (levels + 1));
    return build_graph(graph, module, rate, use);
}

} // namespace

CausalNoiseSettings causal_noise_settings(const DenoiseSettings &s, const DenoisePlan &plan, const ChannelPlan &channel,
                                          double rate) {
    CausalNoiseSettings c;
    c.levels = static_cast<int>(channel.levels.size());
    c.window = denoise_window_values(plan.window, s.frame_size);
    for (const LevelThreshold &level : channel.levels) {
        c.unit_quantile.push_back(level.unit_quantile);
        c.unit_rms.push_back(level.unit_rms);
    }
    c.unit_scaling = channel.unit_scaling;
    c.span_frames = static_cast<std::size_t>(std::max(1.0, s.causal_span * rate / plan.hop_samples));
    return c;
}

std::size_t adaptive_delay(const DenoiseSettings &s, int hop_samples) {
    return static_cast<std::size_t>(s.smooth + 1) * static_cast<std::size_t>(hop_samples);
}

AdaptiveDenoiser::AdaptiveDenoiser(const Module &module, const DenoiseSettings &s, const DenoisePlan &plan,
                                   double sample_rate, GraphUse use)
    : built_(build_adaptive(module, s, plan, sample_rate, use)), channels_(static_cast<int>(plan.channels.size())),
      levels_(plan.channels.empty() ? 0 : static_cast<int>(plan.channels.front().levels.size())),
      block_(s.block_size), frame_(s.frame_size),
      hop_blocks_(static_cast<std::size_t>(plan.hop_samples / s.block_size)),
      delay_frames_(static_cast<std::size_t>(s.smooth + 1)), latency_(plan.latency), s_strength_(s.strength),
      gate_(s.gate) {
    if (blends(s) && plan.blend_channels.size() != plan.channels.size())
        throw std::invalid_argument("the plan holds no thresholds for the blended chain");
    FrameThresholdSettings settings;
    settings.factor = follow_factor;
    settings.rise = follow_rise;
    settings.strength = s.strength;
    settings.smooth = s.smooth;
    const std::size_t kinds = chain_wavelets(s).size();
    lanes_ = static_cast<std::size_t>(channels_) * kinds;
    weights_ = {kinds > 1 ? 1.0f - s.blend : 1.0f};
    if (kinds > 1) weights_.push_back(s.blend);
    for (std::size_t i = 0; i < lanes_; ++i) {
        const std::size_t c = i % static_cast<std::size_t>(channels_);
        const ChannelPlan &channel = i < plan.channels.size() ? plan.channels[c] : plan.blend_channels[c];
        std::vector<double> noise, largest;
        for (const LevelThreshold &level : channel.levels) {
            noise.push_back(level.noise);
            largest.push_back(level.largest);
        }
        FrameThresholdSettings lane = settings;
        lane.strength *= colour_strength(channel.noise_slope);
        thresholds_.emplace_back(std::move(noise), std::move(largest), lane, channel.scaling_noise,
                                 channel.scaling_largest);
        if (plan.causal) causal_.emplace_back(causal_noise_settings(s, plan, channel, sample_rate));
        gated_.push_back(sure_noise(plan.profiled, channel.noise_level, levels_));
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const auto block = static_cast<std::size_t>(block_);
    // A frame is read back D frames after it was made, in the block that
    // keeps the next one: D + 1 slots, all silence at first, as the input
    // before the start is.
    ring_ = delay_frames_ + 1;
    frames_.assign(lanes_, std::vector<float>(ring_ * static_cast<std::size_t>(frame_), 0.0f));
    for (std::size_t i = 0; i < lanes_; ++i) {
        heads_.push_back(built_.units.at(scaling_name(static_cast<int>(i))));
        built_.graph->set_constant(heads_.back(), 0, -1.0f);
        for (int j = 0; j < levels_; ++j) {
            level_units_.push_back(built_.units.at(head_name(j, static_cast<int>(i))));
            first_index_.push_back(static_cast<float>(1 << j));
        }
    }
    if (gate_) {
        // Until the first gains are known every coefficient passes whole.
        passing_.assign(lanes_ * static_cast<std::size_t>(levels_), 1);
        for (std::size_t i = 0; i < lanes_; ++i) {
            const SoundBuffer &gains = built_.world->buffers().record(2 * lanes_ + i);
            std::fill_n(gains.sample_data, gains.sample_count, 1.0f);
        }
    }
    in_.assign(lanes_ * static_cast<std::size_t>(levels_ + 1), std::vector<float>(block, 0.0f));
    // Until the first thresholds are known the chain sees only the silence
    // before the input, which the thresholds of 0 leave as it is.
    out_.assign(2 * lanes_, std::vector<float>(block, 0.0f));
    in_ptr_.assign(channels + lanes_ * static_cast<std::size_t>(levels_ + 1), nullptr);
    for (std::size_t i = 0; i < in_.size(); ++i) in_ptr_[channels + i] = in_[i].data();
    for (std::size_t o = 0; o < out_.size(); ++o) out_ptr_.push_back(out_[o].data());
}

void AdaptiveDenoiser::run(const float *const *input, float *const *output) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t lanes = lanes_;
    const auto block = static_cast<std::size_t>(block_);
    const auto frame = static_cast<std::size_t>(frame_);
    // Both the analysis and the chain complete a frame in the last block of
    // every hop: this block's is frame `made` of the analysis, and the
    // chain's is the analysis frame made D before it, in the slot after.
    const bool frame_block = (blocks_ + 1) % hop_blocks_ == 0;
    const std::uint64_t made = frame_block ? (blocks_ + 1) / hop_blocks_ - 1 : 0;
    const bool after_frame = blocks_ > 0 && blocks_ % hop_blocks_ == 0;
    if (frame_block || after_frame)
        for (std::size_t c = 0; c < lanes; ++c) {
            if (frame_block) {
                const float *kept = frames_[c].data() + ((made + 1) % ring_) * frame;
                std::copy_n(kept, frame, built_.world->buffers().record(2 * c + 1).sample_data);
            }
            built_.graph->set_constant(heads_[c], 0, frame_block ? static_cast<float>(2 * c + 1) : -1.0f);
        }
    for (std::size_t c = 0; c < channels; ++c) in_ptr_[c] = input[c];

    run_block(built_, in_ptr_.data(), static_cast<int>(in_ptr_.size()), out_ptr_.data());
    ++blocks_;

    // The lanes of a channel mix by their weights: the IDWT is linear, so
    // this is the inverse transform of the mixed thresholded coefficients.
    for (std::size_t c = 0; c < channels; ++c) {
        float *to = output[c];
        const float w = weights_[0];
        for (std::size_t i = 0; i < block; ++i) to[i] = w * out_[c][i];
        for (std::size_t k = 1; k < weights_.size(); ++k) {
            const float wk = weights_[k];
            const float *from = out_[k * channels + c].data();
            for (std::size_t i = 0; i < block; ++i) to[i] += wk * from[i];
        }
    }
    for (std::size_t c = 0; c < lanes; ++c) {
        if (!frame_block || out_[lanes + c][0] < 0.0f) continue;
        const SoundBuffer &buffer = built_.world->buffers().record(2 * c);
        std::copy_n(buffer.sample_data, frame, frames_[c].data() + (made % ring_) * frame);
        FrameThresholds &t = thresholds_[c];
        if (c < causal_.size() && causal_[c].push(buffer.sample_data, buffer.sample_count)) {
            gated_[c] = sure_noise(false, causal_[c].noise_level(), levels_);
            t.set_noise(causal_[c].noise(), causal_[c].largest(), s_strength_ * colour_strength(causal_[c].slope()),
                        causal_[c].scaling_noise(), causal_[c].scaling_largest());
        }
        if (!t.push(buffer.sample_data, buffer.sample_count)) continue;
        // The thresholds just made are those of frame made - smooth, which
        // the chain takes in the next block that brings a frame.
        const std::size_t smooth = delay_frames_ - 1;
        if (gate_ && made >= smooth)
            write_gains(frames_[c].data() + ((made - smooth) % ring_) * frame, t, gated_[c] != 0,
                        built_.world->buffers().record(2 * lanes + c).sample_data,
                        passing_.data() + c * static_cast<std::size_t>(levels_));
        for (int j = 0; j < levels_; ++j) {
            const std::size_t at = c * static_cast<std::size_t>(levels_) + static_cast<std::size_t>(j);
            const float increment = t.increments()[static_cast<std::size_t>(j)];
            std::fill(in_[at].begin(), in_[at].end(), increment);
            // A unit that adds nothing starts past the frame's end, so that
            // it passes over no coefficient: with the totals held to the
            // finer levels', most of the coarse units add nothing, and their
            // passes were a sixth of the chain's time.
            const float first = increment != 0.0f ? static_cast<float>(1 << j) : static_cast<float>(frame_);
            if (first != first_index_[at]) built_.graph->set_constant(level_units_[at], 2, first_index_[at] = first);
        }
        std::vector<float> &scaling = in_[lanes * static_cast<std::size_t>(levels_) + c];
        std::fill(scaling.begin(), scaling.end(), t.scaling_increment());
    }
}

// The chain's soft thresholds must rise toward the finest level, so a
// level whose own threshold lies above its total (a coarse level under
// coloured noise, while a finer one holds more of the signal) is shrunk by
// less than it needs. Its coefficients below their own threshold, mostly
// noise, get a gain of 0, the others 1, so they keep the chain's soft
// threshold; the other levels pass whole. This is the limit of the
// empirical Wiener gain p^2 / (p^2 + W n^2), p the coefficient shrunk by
// the level's own threshold, as W goes to 0: on the tune half of
// scripts/quality W of 1, 0.5, 0.25, 0.1 and 0.01 scored better in that
// order, on speech and music under both noises. A strength of 0 makes
// every threshold 0, so every gain 1.
//
// The gate trusts each level's noise where the chain's cap would have
// hidden an error in it, so it runs only where the noise is sure: measured
// on a profile, or read from the finest level. When the finest levels hold
// almost no noise (finest_noise_level), a clean or band-limited recording,
// the noise read from a coarser level may be the signal's (a clean tone
// there measured as noise), and the gate would remove it.
void AdaptiveDenoiser::write_gains(const float *frame, const FrameThresholds &t, bool sure, float *gains,
                                   char *passing) const {
    for (std::size_t j = 0, first = 1; j < static_cast<std::size_t>(levels_); ++j, first *= 2) {
        const float own = t.own()[j];
        const bool gated = sure && own > t.totals()[j];
        // A level left whole in the frame before holds its gains of 1.
        if (!gated && passing[j]) continue;
        passing[j] = !gated;
        for (std::size_t i = first; i < 2 * first; ++i) gains[i] = !gated || std::fabs(frame[i]) > own ? 1.0f : 0.0f;
    }
}

namespace {

// One channel's chains over a run of blocks; channels run these side by
// side, each on a thread of its own.
struct ChannelRun {
    AdaptiveDenoiser denoiser;
    std::vector<float> in, out; // a chunk of the channel

    ChannelRun(const Module &module, const DenoiseSettings &s, const DenoisePlan &plan, double rate, std::size_t chunk)
        : denoiser(module, s, plan, rate, GraphUse::offline), in(chunk), out(chunk) {}

    void run(std::size_t blocks, std::size_t block) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const float *i = in.data() + b * block;
            float *o = out.data() + b * block;
            denoiser.run(&i, &o);
        }
    }
};

DenoisePlan channel_only(const DenoisePlan &plan, std::size_t channel) {
    DenoisePlan one = plan;
    one.channels = {plan.channels[channel]};
    if (channel < plan.blend_channels.size()) one.blend_channels = {plan.blend_channels[channel]};
    return one;
}

// Blocks read and run at a time: long enough that starting a thread per
// channel is nothing beside the work.
constexpr std::size_t chunk_blocks = 256;

} // namespace

void apply_adaptive_denoise(SoundSource &input, SoundSink &output, const Module &module, const DenoiseSettings &s,
                            const DenoisePlan &plan, ProgressBar *progress, std::uint64_t progress_base) {
    const std::size_t channels = plan.channels.size();
    const auto block = static_cast<std::size_t>(s.block_size);
    const std::size_t chunk = chunk_blocks * block;
    // The channels are independent: each has a graph of its own, so that
    // they run in parallel.
    std::vector<std::unique_ptr<ChannelRun>> lanes;
    for (std::size_t c = 0; c < channels; ++c)
        lanes.push_back(std::make_unique<ChannelRun>(module, s, channel_only(plan, c), input.sample_rate(), chunk));
    const std::size_t offset = s.align && !lanes.empty() ? lanes.front()->denoiser.latency() : 0;
    const auto scale = static_cast<float>(1.0 / plan.gain);
    std::vector<float> read(chunk * channels), written(chunk * channels);
    // Frames read, frames run through the chains, frames written; after the
    // end of the input the chains run on silence until the output has as
    // many frames as came in.
    std::size_t consumed = 0, run = 0, produced = 0;
    bool ended = false;
    while (!ended || produced < consumed) {
        std::size_t got = 0;
        while (!ended && got < chunk) {
            const std::size_t n = input.read(read.data() + got * channels, chunk - got);
            if (n == 0) ended = true;
            got += n;
        }
        consumed += got;
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < chunk; ++i) lanes[c]->in[i] = i < got ? read[i * channels + c] : 0.0f;
        if (channels == 1) {
            lanes.front()->run(chunk_blocks, block);
        } else {
            std::vector<std::thread> threads;
            for (auto &lane : lanes) threads.emplace_back([&lane, block] { lane->run(chunk_blocks, block); });
            for (std::thread &t : threads) t.join();
        }
        std::size_t frames = 0;
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::size_t at = run + i;
            if (at < offset) continue;
            if (ended && at - offset >= consumed) break;
            for (std::size_t c = 0; c < channels; ++c) written[frames * channels + c] = lanes[c]->out[i] * scale;
            ++frames;
        }
        run += chunk;
        if (frames > 0) output.write(written.data(), frames);
        produced += frames;
        if (progress) progress->update(progress_base + consumed);
    }
}

} // namespace norvane

#include "adaptive_denoise.h"

#include "block_stream.h"
#include "graph_check.h"
#include "render.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <string>

namespace norvane {

namespace {

// The BayesShrink factor when thresholds follow the signal: a frame's own
// neighbourhood says more of its signal than the whole recording does, so
// the best factor is lower than the fixed chain's. Measured on the tune
// half of scripts/quality's material: flat within 0.1 dB from 1.25 to 2
// on speech, best at 1.25 to 1.5 on music with white noise.
constexpr double follow_factor = 1.5;

std::string suffix(int channel) { return channel == 0 ? std::string() : "." + std::to_string(channel); }

UnitDesign dwt(const std::string &id, int buffer, int input, const DenoiseSettings &s, int window) {
    return {id, "DWT", Rate::audio,
            {InputSource::constant(static_cast<float>(buffer)), InputSource::channel_of(input, Rate::audio),
             InputSource::constant(s.hop), InputSource::constant(static_cast<float>(window)), InputSource::constant(0),
             InputSource::constant(static_cast<float>(s.frame_size)), InputSource::constant(static_cast<float>(s.wavelet))}};
}

// Input channels: 0 .. C-1 the input, C .. 2C-1 the delayed input, then
// L threshold channels per channel. Outputs: C denoised channels, then the
// C analysis chain values.
GraphDesign adaptive_graph(const DenoiseSettings &s, const DenoisePlan &plan, int levels) {
    const int channels = static_cast<int>(plan.channels.size());
    GraphDesign graph;
    graph.source = "denoise";
    graph.block_size = s.block_size;
    graph.buffers.assign(static_cast<std::size_t>(2 * channels), s.frame_size);
    std::vector<std::string> analysis;
    for (int c = 0; c < channels; ++c) {
        graph.units.push_back(dwt("analysis" + suffix(c), 2 * c, c, s, plan.window));
        analysis.push_back(graph.units.back().id);
        graph.units.push_back(dwt("dwt" + suffix(c), 2 * c + 1, channels + c, s, plan.window));
        std::string chain = graph.units.back().id;
        for (int j = 0; j < levels; ++j) {
            UnitDesign unit{"level" + std::to_string(j) + suffix(c), "WT_SoftThreshold", Rate::control,
                            {InputSource::unit_output(chain),
                             InputSource::channel_of(2 * channels + c * levels + j, Rate::control),
                             InputSource::constant(static_cast<float>(1 << j))}};
            chain = unit.id;
            graph.units.push_back(std::move(unit));
        }
        graph.units.push_back({"idwt" + suffix(c), "IDWT", Rate::audio,
                               {InputSource::unit_output(chain), InputSource::constant(static_cast<float>(plan.window)),
                                InputSource::constant(static_cast<float>(s.frame_size)),
                                InputSource::constant(static_cast<float>(s.wavelet))}});
        graph.outputs.push_back(graph.units.back().id);
    }
    for (const std::string &id : analysis) graph.outputs.push_back(id);
    return graph;
}

BuiltGraph build_adaptive(const Module &module, const DenoiseSettings &s, const DenoisePlan &plan, double rate,
                          GraphUse use) {
    const int levels = plan.channels.empty() ? 0 : static_cast<int>(plan.channels.front().levels.size());
    GraphDesign graph = adaptive_graph(s, plan, levels);
    const int channels = static_cast<int>(plan.channels.size());
    check_graph(graph, module, 2 * channels + channels * levels);
    return build_graph(graph, module, rate, use);
}

} // namespace

std::size_t adaptive_delay(const DenoiseSettings &s, int hop_samples) {
    return static_cast<std::size_t>(s.smooth + 1) * static_cast<std::size_t>(hop_samples);
}

AdaptiveDenoiser::AdaptiveDenoiser(const Module &module, const DenoiseSettings &s, const DenoisePlan &plan,
                                   double sample_rate, GraphUse use)
    : built_(build_adaptive(module, s, plan, sample_rate, use)), channels_(static_cast<int>(plan.channels.size())),
      levels_(plan.channels.empty() ? 0 : static_cast<int>(plan.channels.front().levels.size())),
      block_(s.block_size),
      delay_(adaptive_delay(s, plan.hop_samples)), latency_(plan.latency) {
    FrameThresholdSettings settings;
    settings.factor = follow_factor;
    settings.strength = s.strength;
    settings.smooth = s.smooth;
    for (const ChannelPlan &channel : plan.channels) {
        std::vector<double> noise, largest;
        for (const LevelThreshold &level : channel.levels) {
            noise.push_back(level.noise);
            largest.push_back(level.largest);
        }
        thresholds_.emplace_back(std::move(noise), std::move(largest), settings);
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const auto block = static_cast<std::size_t>(block_);
    delay_lines_.assign(channels, std::vector<float>(delay_, 0.0f));
    in_.assign(channels + channels * static_cast<std::size_t>(levels_), std::vector<float>(block, 0.0f));
    // Until the first thresholds are known the delayed chain sees only the
    // silence before the input, which the thresholds of 0 leave as it is.
    out_.assign(2 * channels, std::vector<float>(block, 0.0f));
    in_ptr_.assign(2 * channels + channels * static_cast<std::size_t>(levels_), nullptr);
    for (std::size_t i = 0; i < in_.size(); ++i) in_ptr_[channels + i] = in_[i].data();
    for (std::size_t o = 0; o < out_.size(); ++o) out_ptr_.push_back(out_[o].data());
}

void AdaptiveDenoiser::run(const float *const *input, float *const *output) {
    const auto channels = static_cast<std::size_t>(channels_);
    const auto block = static_cast<std::size_t>(block_);
    // The delay line: the block written in, the sample delay_ back read out.
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> &line = delay_lines_[c];
        float *delayed = in_[c].data();
        std::size_t p = delay_position_;
        for (std::size_t i = 0; i < block; ++i) {
            delayed[i] = line[p];
            line[p] = input[c] ? input[c][i] : 0.0f;
            if (++p == delay_) p = 0;
        }
        in_ptr_[c] = input[c];
    }
    delay_position_ = (delay_position_ + block) % delay_;

    run_block(built_, in_ptr_.data(), static_cast<int>(in_ptr_.size()), out_ptr_.data());

    for (std::size_t c = 0; c < channels; ++c) {
        std::copy_n(out_[c].data(), block, output[c]);
        if (out_[channels + c][0] < 0.0f) continue;
        const SoundBuffer &buffer = built_.world->buffers().record(2 * c);
        FrameThresholds &t = thresholds_[c];
        if (!t.push(buffer.sample_data, buffer.sample_count)) continue;
        for (int j = 0; j < levels_; ++j) {
            std::vector<float> &line = in_[channels + c * static_cast<std::size_t>(levels_) + static_cast<std::size_t>(j)];
            std::fill(line.begin(), line.end(), t.increments()[static_cast<std::size_t>(j)]);
        }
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

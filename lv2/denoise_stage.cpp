#include "denoise_stage.h"

#include "engine.h"

#include "tools/analysis/adaptive_denoise.h"
#include "tools/analysis/denoise.h"
#include "tools/sound/audio.h"
#include "tools/render/block_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>
#include <utility>

namespace norvane::lv2 {

namespace {

// The command's span for the causal estimate: long enough that a stretch
// where music or speech is quieter than the noise lies in it, short
// enough to follow a noise that changes.
constexpr double noise_span_seconds = 3.0;

// Each level's response to unit white noise does not depend on the rate:
// measured once per frame size and wavelet, at the set-up of the first
// engine that uses them.
CausalNoiseSettings calibrated(const Module &module, int frame, int wavelet) {
    DenoiseSettings s;
    s.frame_size = frame;
    s.wavelet = wavelet;
    s.hop = 0.5f; // the denoisers' DWT: sine window, hop 1/2
    s.follow = true;
    s.causal = true;
    s.blend = 0.0f;
    s.causal_span = noise_span_seconds;
    s.block_size = block_size;
    const double rate = 48000.0;
    const Audio silence = silent_audio(rate, 1, static_cast<std::size_t>(2 * frame));
    const DenoisePlan plan = plan_denoise(silence, module, s);
    return causal_noise_settings(s, plan, plan.channels.front(), rate);
}

// A level's total at most this times the next finer one's: pink noise's
// rise (3 dB a level). The estimate of a coarse level that music or a
// steady tone fills lies above its noise, and the fitted slope with it
// (0.7 for a held chord over pink noise, against 0.5); a steeper cap took
// up to 3.5 dB from music under pink noise at 10 dB.
constexpr double steepest_rise = std::numbers::sqrt2;

// A block of input with its non-finite samples as 0: a test of the
// exponent's bits a sample over a block of known length, which the
// compiler keeps in vectors.
void finite_or_silence(const float *in, float *out) {
    for (int i = 0; i < block_size; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &in[i], sizeof bits);
        out[i] = (bits & 0x7f800000u) != 0x7f800000u ? in[i] : 0.0f;
    }
}

bool is_dwt(const UnitDesign &unit) { return unit.unit == "DWT"; }

void set_thresholds(DenoiseLane &lane, DenoiseStage &stage) {
    const int count = stage.levels + 1;
    const bool learned = stage.mode != NoiseMode::running && lane.learned.count == count;
    double noise[most_profile_values] = {};
    if (learned) {
        std::copy_n(lane.learned.values, count, noise);
    } else {
        noise[0] = lane.noise.scaling_noise();
        std::copy_n(lane.noise.noise().data(), stage.levels, noise + 1);
    }
    float thresholds[most_profile_values];
    level_totals(stage.strength, noise, lane.energy.data(), count, lane.totals.data());
    unit_thresholds(lane.totals.data(), count, thresholds);
    for (std::size_t u = 0; u < lane.units.size(); ++u)
        stage.synthesis.graph->set_constant(lane.units[u], 1, thresholds[u]);
}

// Adds the frame's energies (frame_energies) to the stretch learned.
void learn_frame(DenoiseLane &lane, int levels) {
    const int count = levels + 1;
    for (int i = 0; i < count; ++i) lane.learning[static_cast<std::size_t>(i)] += lane.energy[static_cast<std::size_t>(i)];
    ++lane.learned_frames;
    lane.learned.count = count;
    const auto frames = static_cast<double>(lane.learned_frames);
    for (int i = 0; i < count; ++i) lane.learned.values[i] = std::sqrt(lane.learning[static_cast<std::size_t>(i)] / frames);
}

} // namespace

CausalNoiseSettings denoise_noise_settings(const Module &module, int frame, int wavelet, double rate) {
    // Called under make_engine's lock.
    static std::map<std::pair<int, int>, CausalNoiseSettings> measured;
    auto found = measured.find({frame, wavelet});
    if (found == measured.end()) found = measured.emplace(std::make_pair(frame, wavelet), calibrated(module, frame, wavelet)).first;
    CausalNoiseSettings s = found->second;
    s.span_frames = static_cast<std::size_t>(std::max(1.0, noise_span_seconds * rate / (0.5 * frame)));
    // The thresholds here scale with the noise alone: no level's largest
    // magnitude is needed. A new estimate every 8 hops (85 ms of a
    // 1024-sample frame at 48 kHz) follows a noise that changes over the
    // seconds of the span.
    s.largest = false;
    s.update_every = 8;
    return s;
}

void level_totals(float strength, const double *noise, const double *energy, int count, double *totals) {
    const double s = std::clamp(static_cast<double>(strength), 0.0, 1e6);
    for (int i = count; i-- > 0;) {
        const double n = std::isfinite(noise[i]) && noise[i] > 0.0 ? noise[i] : 0.0;
        const double spread = std::sqrt(std::max(energy[i] - n * n, 0.0));
        const double share = spread > n ? n / spread : 1.0;
        const double own = s * n * share;
        totals[i] = i + 1 < count ? std::min(own, steepest_rise * totals[i + 1]) : own;
    }
}

void frame_energies(const float *frame, int levels, double *energy) {
    energy[0] = static_cast<double>(frame[0]) * frame[0];
    for (int j = 0, first = 1; j < levels; ++j, first *= 2) {
        // Four partial sums, which the compiler keeps in vectors.
        double sums[4] = {};
        int k = first;
        for (; k + 4 <= 2 * first; k += 4)
            for (int i = 0; i < 4; ++i) sums[i] += static_cast<double>(frame[k + i]) * frame[k + i];
        for (; k < 2 * first; ++k) sums[0] += static_cast<double>(frame[k]) * frame[k];
        energy[j + 1] = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / first;
    }
}

void unit_thresholds(const double *totals, int count, float *thresholds) {
    // Unit u works on first indices count - 1 - u and up; the last unit,
    // on the scaling coefficient and up, carries its total whole.
    for (int u = 0; u < count; ++u) {
        const int i = count - 1 - u;
        thresholds[u] = static_cast<float>(i > 0 ? totals[i] - totals[i - 1] : totals[0]);
    }
}

std::unique_ptr<DenoiseStage> make_denoise_stage(const GraphDesign &design, const Module &module, double rate,
                                                 int channels, int frame, int wavelet, BuiltGraph &analysis) {
    GraphDesign front = design, back = design;
    front.units.clear();
    back.units.clear();
    front.outputs.clear();
    std::map<std::string, int> buffer_of;
    for (const UnitDesign &unit : design.units) {
        if (is_dwt(unit)) {
            front.units.push_back(unit);
            buffer_of[unit.id] = static_cast<int>(unit.inputs[0].value);
            continue;
        }
        UnitDesign copy = unit;
        // The chain's first unit names the buffer the host copies the frame
        // into: at construction, for the IDWT to learn it, and afterwards in
        // the blocks that bring a frame.
        const auto from = buffer_of.find(copy.inputs[0].unit);
        if (copy.inputs[0].kind == InputSource::Kind::unit && from != buffer_of.end())
            copy.inputs[0] = InputSource::constant(static_cast<float>(from->second));
        back.units.push_back(std::move(copy));
    }
    analysis = build_graph(front, module, rate, BuildOptions{GraphUse::live, 1, pool_bytes_for(front)});
    auto stage = std::make_unique<DenoiseStage>();
    stage->synthesis = build_graph(back, module, rate, BuildOptions{GraphUse::live, 1, pool_bytes_for(back)});
    stage->levels = static_cast<int>(std::lround(std::log2(static_cast<double>(frame))));
    const CausalNoiseSettings settings = denoise_noise_settings(module, frame, wavelet, rate);
    const auto count = static_cast<std::size_t>(stage->levels + 1);
    for (int c = 0; c < channels; ++c) {
        const std::string x = channel_suffix(c);
        DenoiseLane lane(settings);
        lane.analysis = analysis.units.at("a" + x);
        lane.buffer = static_cast<std::size_t>(c);
        for (int j = stage->levels; j-- > 0;) lane.units.push_back(stage->synthesis.units.at("l" + std::to_string(j) + x));
        lane.units.push_back(stage->synthesis.units.at("s" + x));
        stage->synthesis.graph->set_constant(lane.units.front(), 0, -1.0f);
        lane.learning.assign(count, 0.0);
        lane.totals.assign(count, 0.0);
        lane.energy.assign(count, 0.0);
        lane.clean.assign(static_cast<std::size_t>(block_size), 0.0f);
        stage->lanes.push_back(std::move(lane));
    }
    for (DenoiseLane &lane : stage->lanes) stage->clean_ptr.push_back(lane.clean.data());
    return stage;
}

void run_denoise_block(DenoiseStage &stage, BuiltGraph &analysis, const float *const *input, float *const *output) {
    // A non-finite sample enters the chain as silence: neither the frames
    // around it nor the noise estimate, which remembers seconds, hold it.
    for (std::size_t c = 0; c < stage.lanes.size(); ++c) {
        float *clean = stage.lanes[c].clean.data();
        if (input[c])
            finite_or_silence(input[c], clean);
        else
            std::fill_n(clean, block_size, 0.0f);
    }
    run_block(analysis, stage.clean_ptr.data(), static_cast<int>(stage.clean_ptr.size()), nullptr);
    for (DenoiseLane &lane : stage.lanes) {
        const bool frame = analysis.graph->output(lane.analysis)[0] >= 0.0f;
        if (frame) {
            const SoundBuffer &from = analysis.world->buffers().record(lane.buffer);
            std::copy_n(from.sample_data, from.sample_count, stage.synthesis.world->buffers().record(lane.buffer).sample_data);
            // The frame's thresholds come from the frames before it.
            set_thresholds(lane, stage);
        }
        if (frame != lane.frame_named) {
            stage.synthesis.graph->set_constant(lane.units.front(), 0, frame ? static_cast<float>(lane.buffer) : -1.0f);
            lane.frame_named = frame;
        }
    }
    run_block(stage.synthesis, nullptr, 0, output);
    for (DenoiseLane &lane : stage.lanes) {
        if (!lane.frame_named) continue;
        const SoundBuffer &raw = analysis.world->buffers().record(lane.buffer);
        lane.noise.push(raw.sample_data, raw.sample_count);
        frame_energies(raw.sample_data, stage.levels, lane.energy.data());
        if (stage.mode == NoiseMode::learn) learn_frame(lane, stage.levels);
    }
}

void set_noise_mode(DenoiseStage &stage, NoiseMode mode) {
    if (mode == NoiseMode::learn && stage.mode != NoiseMode::learn)
        for (DenoiseLane &lane : stage.lanes) {
            std::fill(lane.learning.begin(), lane.learning.end(), 0.0);
            lane.learned_frames = 0;
            lane.learned.count = 0;
        }
    stage.mode = mode;
}

void set_learned(DenoiseLane &lane, int levels, const NoiseProfile &profile) {
    const int count = levels + 1;
    std::fill(lane.learning.begin(), lane.learning.end(), 0.0);
    lane.learned_frames = 0;
    lane.learned.count = 0;
    if (profile.count < 2 || profile.count > most_profile_values) return;
    for (int i = 0; i < profile.count; ++i)
        if (!(profile.values[i] >= 0.0) || !std::isfinite(profile.values[i])) return;
    // Level L - 1 - k of one frame size holds the band of level L' - 1 - k
    // of another: the finest is always the upper half of the spectrum.
    const int shift = profile.count - count;
    for (int i = 1; i < count; ++i) lane.learned.values[i] = profile.values[std::max(i + shift, 1)];
    lane.learned.values[0] = shift == 0 ? profile.values[0] : lane.learned.values[1];
    lane.learned.count = count;
    // Held as one frame's, so learning more goes on from it.
    for (int i = 0; i < count; ++i) lane.learning[static_cast<std::size_t>(i)] = lane.learned.values[i] * lane.learned.values[i];
    lane.learned_frames = 1;
}

} // namespace norvane::lv2

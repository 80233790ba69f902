// Denoising whose thresholds follow the signal frame by frame. Each channel
// runs one transform and its inverse:
//
//     input -> DWT (analysis) -> frames read by the host, kept in a ring
//     ring frame, D later --> WT_SoftThreshold x L -> IDWT -> output
//                             ^ thresholds from the host, per block
//
// After each block in which the analysis DWT writes a frame, the host keeps
// a copy of it, and FrameThresholds (frame_threshold.h) gives the thresholds
// of the frame `smooth` hops back. D = smooth + 1 hops after a frame was
// made, the host writes its copy into the chain's buffer and names that
// buffer on the first unit's input for one block, the frame's thresholds
// already on the units' inputs; in the other blocks the input names no
// buffer. The chain thus sees what a second DWT of the input delayed by D
// would write (the same samples through the same transform), for one
// transform less per frame. The noise of each level comes from the first
// pass (level_noise.h), so coloured noise gets a threshold per level of its
// own. The same graph and host step run live, a constant D later than the
// fixed chain of denoise.h; nothing here grows with the length of the input.
//
// With DenoiseSettings::blend above 0 each channel runs a second such chain
// on another wavelet (blend_wavelet), with its own analysis, ring and
// thresholds, and the output is (1 - blend) times the first chain's plus
// blend times the second's. The IDWT is linear, so this is the inverse
// transform of the two thresholded frames mixed; the two wavelets' errors
// differ, and the mix holds less of either.
#pragma once

#include "tools/sound/audio.h"
#include "tools/graph/built_graph.h"
#include "tools/analysis/denoise.h"
#include "engine/module.h"
#include "tools/sound/frame_stream.h"
#include "tools/analysis/causal_noise.h"
#include "tools/analysis/frame_threshold.h"
#include "tools/render/progress_bar.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {

class AdaptiveDenoiser {
public:
    // `use`: GraphUse::offline for a file, where the pool need not be the
    // live engine's default size.
    AdaptiveDenoiser(const Module &module, const DenoiseSettings &settings, const DenoisePlan &plan, double sample_rate,
                     GraphUse use = GraphUse::live);

    int channels() const { return channels_; }
    int block_size() const { return block_; }
    // Samples from an input sample to its output sample (the plan's
    // latency); the output is not yet divided by the windows' gain.
    std::size_t latency() const { return latency_; }

    // One block: input[c] and output[c] hold block_size() samples of
    // channel c. Allocates nothing. [audio-thread]
    void run(const float *const *input, float *const *output);

private:
    // Each coefficient's gain (0 or 1) for `frame`, from its thresholds
    // `t`, into the lane's gain buffer; all 1 unless the noise is `sure`.
    // `passing`: per level, whether its gains are all 1 already.
    void write_gains(const float *frame, const FrameThresholds &t, bool sure, float *gains, char *passing) const;

    BuiltGraph built_;
    int channels_;
    int levels_;
    int block_;
    int frame_;
    std::size_t hop_blocks_;  // blocks between two frames
    std::size_t delay_frames_; // D in frames
    std::size_t latency_;
    double s_strength_;                        // the settings' strength, before the noise's colour
    bool gate_;                                // coefficients below their level's own threshold zeroed
    std::vector<char> gated_;                  // per lane: whether its noise is sure enough to gate on
    std::vector<char> passing_;                // per lane and level: its gains are all 1
    std::size_t lanes_ = 0;                    // chains: channels times the kinds of chain
    std::vector<float> weights_;               // per kind of chain, its share of the output
    std::vector<FrameThresholds> thresholds_;  // per lane
    std::vector<CausalLevelNoise> causal_;     // per lane, when the plan is causal
    std::vector<UnitId> heads_;                // per lane, the chain's first unit
    std::vector<UnitId> level_units_;          // per lane, its level units, coarsest first
    std::vector<float> first_index_;           // the first index each of them has
    std::vector<std::vector<float>> frames_;   // per lane, a ring of ring_ frames
    std::size_t ring_ = 0;
    std::uint64_t blocks_ = 0;                 // blocks run
    std::vector<std::vector<float>> in_; // the threshold channels
    std::vector<std::vector<float>> out_;
    std::vector<const float *> in_ptr_;
    std::vector<float *> out_ptr_;
};

// What a causal plan's lane of `channel` estimates its noise with: the
// plan's window and each level's response to unit white noise, over the
// settings' span at `sample_rate`.
CausalNoiseSettings causal_noise_settings(const DenoiseSettings &settings, const DenoisePlan &plan,
                                          const ChannelPlan &channel, double sample_rate);

// The delay D of the thresholded chain behind the analysis, in samples.
std::size_t adaptive_delay(const DenoiseSettings &settings, int hop_samples);

// The second pass (apply_denoise with `follow`): the source from its
// current position through the chains into the sink, divided by the
// windows' gain and, with `align`, moved back by the latency; as many
// frames out as came in. `progress`, when given, counts the frames read
// from `progress_base` on.
void apply_adaptive_denoise(SoundSource &input, SoundSink &output, const Module &module,
                            const DenoiseSettings &settings, const DenoisePlan &plan, ProgressBar *progress = nullptr,
                            std::uint64_t progress_base = 0);

} // namespace norvane

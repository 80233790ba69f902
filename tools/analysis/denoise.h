// Wavelet denoising of a recording with the module's own units. Each
// channel runs through
//
//     DWT -> WT_SoftThreshold (first 2^j0) -> ... -> WT_SoftThreshold (first 2^jn) -> IDWT
//
// block by block, so the same chain can run live once its thresholds are
// known. The thresholds come from a first pass through the same DWT:
//
//   noise level    sigma = median(|c| / w) / 0.6745 over the finest level's
//                  coefficients c of every frame, w the window's value where
//                  c sits (only where w >= 1/2, so the window's edges, which
//                  hide the noise, do not bias the estimate). This is the
//                  standard deviation of a white noise in the input.
//   per level j    n = sigma * rms(window): the noise of one coefficient as
//                  the units see it; s_j = sqrt(max(E[c^2] - n^2, 0)) the
//                  signal's spread at level j (BayesShrink); the level's
//                  threshold is bayes_factor * n^2 / s_j, or the level's
//                  largest magnitude when s_j is 0 (the level is noise).
//
// Soft thresholds compose (shrinking by a, then by b, is shrinking by
// a + b) and a unit with first index 2^j works from level j to the finest,
// so a unit per level carries the rise of the total from the level before:
//
//     index:  0 | 1 | 2  3 | 4 ... 7 | ... | N/2 ............ N-1
//     level:  - | 0 |  1   |    2    | ... |     L-1 (finest)
//     unit j:     [first index 2^j ......................... end]
//     total at level j = sum of the units 0..j
//
// The totals must therefore not fall from coarse to fine; where the
// estimate does (the coarsest levels hold little energy and few
// coefficients), a coarse level takes the smallest total of the finer ones.
// Index 0, the scaling coefficient, is never thresholded.
#pragma once

#include "tools/sound/audio.h"
#include "engine/module.h"
#include "tools/sound/frame_stream.h"
#include "tools/graph/graph_design.h"
#include "tools/render/progress_bar.h"

#include <cstddef>
#include <string>
#include <vector>

namespace norvane {

// The defaults measured best on speech at 48 kHz (by up to 0.3 dB) among
// daub4 to daub20 and frames of 256 to 2048 samples; the short frame also
// keeps the latency low for live use.
struct DenoiseSettings {
    float strength = 1.0f; // scales every threshold; 0 leaves the frames alone
    int wavelet = 8;       // daub20
    int frame_size = 512;  // a power of two, at least two blocks
    float hop = 0.25f;     // of the frame: 1, 1/2, 1/4, 1/8, ... (whole blocks)
    bool align = true;     // remove the chain's latency
    bool follow = true;    // thresholds follow the signal frame by frame (adaptive_denoise.h)
    int smooth = 3;        // with follow: frames on each side that set a frame's thresholds
    // With follow: the share of the output that a second chain on another
    // wavelet gives (adaptive_denoise.h); 0 runs the one chain.
    float blend = 0.35f;
    int blend_wavelet = 1; // daub6
    // With follow: each level's noise from the past alone (causal_noise.h),
    // over the last causal_span seconds, instead of a first pass over the
    // whole recording.
    bool causal = false;
    double causal_span = 3.0;
    // With follow: on the levels whose own threshold lies above the total
    // the chain of soft thresholds can give them, the coefficients below
    // that threshold are zeroed, through WT_Mul (adaptive_denoise.h).
    bool gate = true;
    int block_size = 64;
};

// Whether the settings run the second, blended chain.
bool blends(const DenoiseSettings &settings);
// The wavelet of each kind of chain the settings run: their own, then the
// blended chain's.
std::vector<int> chain_wavelets(const DenoiseSettings &settings);

// "" for channel 0, else "." and its number: what the ids of a channel's
// units end with.
std::string channel_suffix(int channel);
// A DWT of input channel `channel` into buffer `buffer`, of `wavelet`, at
// the settings' frame size and hop, with `window`.
UnitDesign denoise_dwt(const DenoiseSettings &settings, int window, int channel, int buffer, int wavelet,
                       const std::string &id);

// The BayesShrink threshold is scaled by this. Overlapping frames (four at
// the default hop) average what each leaves of the noise, so the output's
// error is least at a higher threshold than for a single transform;
// measured on speech with white noise at 0 to 10 dB SNR, the best factor
// lies between 1.5 and 2.
constexpr double bayes_factor = 1.75;

struct LevelThreshold {
    int level = 0;           // coefficients first_index .. 2 * first_index - 1
    int first_index = 1;     // 2^level
    double signal = 0.0;     // the signal's spread at this level, s_j
    float total = 0.0f;      // the soft threshold the level gets, in coefficient units
    float increment = 0.0f;  // of the unit that starts at this level
    double noise = 0.0;      // the level's own noise in one windowed coefficient (level_noise.h)
    double largest = 0.0;    // the level's largest magnitude over the recording
    // Unit white noise through the same transform and window: the lower
    // quantile of the level's short-time rms, and one coefficient's rms.
    double unit_quantile = 0.0;
    double unit_rms = 0.0;
};

struct ChannelPlan {
    double noise = 0.0;             // sigma: the input's white-noise level, in sample units
    double coefficient_noise = 0.0; // the same in one windowed coefficient, n
    std::size_t frames = 0;         // frames the estimate was made over
    double noise_slope = 0.0;       // of the level-wise noise: 0 white, 0.5 pink (level_noise.h)
    // The scaling coefficient (index 0), which the following chains
    // threshold too: its noise and largest magnitude, in coefficient
    // units, and the rms of unit white noise there.
    double scaling_noise = 0.0;
    double scaling_largest = 0.0;
    double unit_scaling = 0.0;
    // The level the noise was read from: the finest, unless the recording
    // holds almost no noise there (finest_noise_level).
    int noise_level = 0;
    std::vector<LevelThreshold> levels; // coarsest first
};

struct DenoisePlan {
    int window = 1;        // window kind: hann for hops of 1/4 or less, sine for 1/2, none for 1
    int hop_samples = 0;
    double gain = 1.0;     // the windows' overlap-add gain, divided out of the output
    std::size_t latency = 0; // samples the chain delays its input by
    std::vector<ChannelPlan> channels;
    bool profiled = false; // each level's noise measured on a noise profile
    bool causal = false;   // no first pass: each level's noise follows the past (causal_noise.h)
    // The same for the blended chain's wavelet, when the settings blend;
    // only each level's noise and largest magnitude are estimated for it
    // (its noise and thresholds over the whole recording are 0).
    std::vector<ChannelPlan> blend_channels;
};

// The values of window `kind` (denoise_window) over a frame of `size`.
std::vector<double> denoise_window_values(int kind, int size);

// The window that overlap-adds to a constant at `hop` (a fraction of the
// frame): -1 none, 0 sine, 1 hann.
int denoise_window(float hop);

// Throws InputError for a frame, hop or strength the chain cannot use.
void check_denoise_settings(const DenoiseSettings &settings);

// The first pass: the noise level and the thresholds of each channel.
DenoisePlan plan_denoise(const Audio &input, const Module &module, const DenoiseSettings &settings);

// The same over a stream, read once from its start to its end. The source
// must know its length in advance (a pipe must be spooled first, see
// SpooledSource). `progress`, when given, counts the frames read from
// `progress_base` on. `profile`, when given, is a recording of the noise
// alone (one channel for all, or one per input channel, at the input's
// rate), read once: each level's noise is measured on it instead of
// estimated from the input. Throws InputError for a profile that does not
// fit the input.
DenoisePlan plan_denoise(SoundSource &input, const Module &module, const DenoiseSettings &settings,
                         ProgressBar *progress = nullptr, std::uint64_t progress_base = 0,
                         SoundSource *profile = nullptr);

// The chain of each channel, with the plan's thresholds.
GraphDesign denoise_graph(const DenoiseSettings &settings, const DenoisePlan &plan);

// The second pass: the input through the chains, divided by the windows'
// gain and, with `align`, moved back by the latency; same length, channels
// and sample rate as the input. With `follow` the chains of
// adaptive_denoise.h, otherwise those of denoise_graph.
Audio apply_denoise(const Audio &input, const Module &module, const DenoiseSettings &settings,
                    const DenoisePlan &plan);

// The same from a stream (read from its current position, usually its
// start again after plan_denoise) into a sink of as many channels. The
// stream must give the length() frames that the plan measured: one that
// ends sooner or runs longer (a file changed between the passes) throws
// norvane::Error, an unknown length InputError.
void apply_denoise(SoundSource &input, SoundSink &output, const Module &module, const DenoiseSettings &settings,
                   const DenoisePlan &plan, ProgressBar *progress = nullptr, std::uint64_t progress_base = 0);

} // namespace norvane

// The denoisers' thresholds: each scale level's noise, from the past only,
// sets that level's soft threshold.
//
// A channel's DWT runs in one graph (the analysis), its thresholds and IDWT
// in a second (the synthesis), both in the same engine block: between the
// two the host copies the new frame across, before any threshold touched
// it, for the noise estimate to read. So the chain delays the sound by no
// more than one graph of DWT -> thresholds -> IDWT would.
//
// The noise of each level is the command's causal estimate
// (causal_noise.h: minimum statistics over the last few seconds, each
// level's own, the power law under the finest levels), or in the learn
// and hold modes the mean square each level had while a stretch of noise
// alone was played. A level's threshold is strength times its noise in one
// windowed coefficient.
//
// The threshold units are chained soft thresholds from their level to the
// end of the frame, finest level's first, the scaling coefficient's last:
// a level gets the sum of its unit's and the coarser ones' thresholds. A
// coarse level's total may lie above the finer one's (pink noise: by
// sqrt 2 a level) because a negative threshold widens the coefficients
// before the coarser units shrink them: first widening by d, then
// shrinking by T, is shrinking by T - d whenever d <= T - d. So no level's
// total is taken above twice the next finer one's (6 dB a level, steeper
// than the noise of any room, tape or microphone).
//
// Built off the audio thread; run_denoise_block() and everything it calls
// allocate nothing, take no lock and do no I/O. [audio-thread]
#pragma once

#include "engine/module.h"
#include "tools/analysis/causal_noise.h"
#include "tools/graph/built_graph.h"

#include <cstddef>
#include <vector>

namespace norvane::lv2 {

// The noise the thresholds follow: the running estimate; learn: each
// level's noise measured from now on, on a stretch of noise alone; hold:
// what was learned kept (the running estimate until something is).
enum class NoiseMode : int { running = 0, learn = 1, hold = 2 };

// Noise values a learned profile holds at most: the scaling coefficient and
// the 12 levels of a 4096-sample frame, with room.
inline constexpr int most_profile_values = 16;

// A learned noise profile: per first index, the noise of one windowed
// coefficient: [0] the scaling coefficient's, [1 + j] level j's (coarsest
// first). Empty: nothing learned.
struct NoiseProfile {
    int count = 0;
    double values[most_profile_values] = {};
};

struct DenoiseLane {
    UnitId analysis{};          // the DWT, in the analysis graph
    std::size_t buffer = 0;     // its frame's buffer, the same number in both graphs
    std::vector<UnitId> units;  // the threshold units in chain order: finest level's first
    bool frame_named = false;   // the chain's first unit names the buffer (a frame came this block)
    CausalLevelNoise noise;
    // Squares summed per first index while learning, and the frames.
    std::vector<double> learning;
    std::size_t learned_frames = 0;
    NoiseProfile learned;
    std::vector<double> totals;      // per first index, this frame's threshold
    std::vector<double> energy;      // per first index, the last frame's mean square
    std::vector<float> clean;        // a block of the input, non-finite samples as 0

    explicit DenoiseLane(CausalNoiseSettings settings) : noise(std::move(settings)) {}
};

struct DenoiseStage {
    BuiltGraph synthesis;
    std::vector<DenoiseLane> lanes;
    float strength = 0.0f;
    NoiseMode mode = NoiseMode::running;
    int levels = 0;
    std::vector<const float *> clean_ptr;
};

// The estimate's settings for frames of `frame` samples of `wavelet` through
// the denoisers' DWT (sine window, hop 1/2) at `rate`: the response of each
// level to unit white noise, measured once per frame and wavelet in the
// process. [construction]
CausalNoiseSettings denoise_noise_settings(const Module &module, int frame, int wavelet, double rate);

// Per first index (scaling coefficient, then the levels coarsest first),
// the totals for `noise` (as many values), taken from the finest level
// toward the coarse ones at most twice the next finer one's; and the
// threshold of each unit in chain order (finest level's first, the
// scaling coefficient's last) that gives them. [audio-thread]
// Where the last frame's mean square `energy` at a level shows a signal of
// spread s above a noise n, the total is scaled by n / s when that is
// below 1: music and speech that fill a level far above the noise are
// shrunk in proportion, not by the whole noise (the estimate of a level a
// held sound fills lies above its noise, and a threshold from it took
// seconds of music away).
void level_totals(float strength, const double *noise, const double *energy, int count, double *totals);
// Each first index's mean square in `frame` (2^levels coefficients).
void frame_energies(const float *frame, int levels, double *energy);
void unit_thresholds(const double *totals, int count, float *thresholds);

// Splits `design` (the denoise chain of chain_design) into its two graphs
// and builds both, with the lanes' estimates. `analysis` is built here.
std::unique_ptr<DenoiseStage> make_denoise_stage(const GraphDesign &design, const Module &module, double rate,
                                                 int channels, int frame, int wavelet, BuiltGraph &analysis);

// One engine block of the two graphs and the host's step between them.
// `input[c]`: block-size samples of channel c; output[c] receives the
// denoised block. [audio-thread]
void run_denoise_block(DenoiseStage &stage, BuiltGraph &analysis, const float *const *input, float *const *output);

// Each learning stretch starts afresh. [audio-thread]
void set_noise_mode(DenoiseStage &stage, NoiseMode mode);
// A profile learned before (a restored session, or an engine of another
// frame size): aligned from the finest level; levels coarser than it had
// take its coarsest level's noise. A count of 0 forgets it.
// [audio-thread]
void set_learned(DenoiseLane &lane, int levels, const NoiseProfile &profile);

} // namespace norvane::lv2

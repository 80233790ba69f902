// Onset times from WT_Onset: the input, mixed to mono and scaled to a peak
// of 1, goes through a DWT into a WT_Onset, and every frame in which the
// unit reports an onset gives one time.
//
// Without a fixed threshold the unit's threshold input follows the signal:
// a first pass reads the unit's raw measure (the mean absolute difference
// between successive frames), and the second pass feeds the threshold
//
//     T_k = max(floor, 1.4 * E_(k-d)),   E_k = max(m_k, E_(k-1) * exp(-hop / 0.04 s))
//
// where m_k is the measure of frame k, d the frames in a quarter frame (at
// least 1) and floor a fifth of the measure's 90th percentile over the
// file. A decaying note or a sustained vowel keeps the
// measure under its own recent peak, so only a new rise counts; a plain
// fixed threshold would report an onset every `gap` frames for as long as a
// loud sound lasts.
#pragma once

#include "audio.h"
#include "engine/module.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace norvane {

// The defaults: a short frame with a hop of one block, so that an onset is
// placed to within a block, and daub8 (kind 2), which measured best among
// daub4, daub8, daub20 and haar.
struct OnsetSettings {
    int frame_size = 512;
    float hop = 0.125f; // fraction of the frame
    int wavelet = 2;
    int block_size = 64;
    std::optional<float> threshold; // fixed threshold; none: follow the signal
    std::optional<int> gap;         // frames; none: about 45 ms
};

struct Onsets {
    std::vector<std::size_t> samples; // onset times in samples
    int hop_samples = 0;
    int gap_frames = 0;
};

// The gap used when none is given: the whole frames in 45 ms, at least 1.
int default_gap_frames(double sample_rate, int hop_samples);

// Throws InputError for a frame, hop or block size the analysis cannot use.
Onsets find_onsets(const Audio &input, const Module &module, const OnsetSettings &settings);

} // namespace norvane

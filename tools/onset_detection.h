// Onset times from WT_Onset: the input, mixed to mono and scaled to a peak
// of 1, goes through a DWT into two WT_Onset, one on the whole frame and
// one on its fine levels alone (a WT_FilterScale zeroes the coarse ones
// between them), and every frame in which either unit reports an onset
// gives one time, one per gap: the start of the frame's newest hop, moved
// back to where the signal's energy starts to climb (onset_timing.h).
// The whole frame finds drums best; the fine levels find a new note over a
// sustained one, whose own coefficients change from hop to hop in the
// coarse levels it fills. With a fixed threshold, the whole frame's unit
// alone runs.
//
// Without a fixed threshold each unit's threshold input follows the signal:
// its raw measure (the mean absolute difference between successive frames)
// is read over the whole signal, and the onsets are those the unit reports
// when fed the threshold
//
//     T_k = max(floor, 1.35 * E_(k-d)),   E_k = max(m_k, E_(k-1) * exp(-hop / 0.04 s))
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
#include "frame_stream.h"
#include "progress_bar.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace norvane {

// The defaults: frames of 1024 samples at a hop of one block, and daub8
// (kind 2). On the tune half of scripts/quality's material 1024 found more
// onsets than 512 (F 0.93 against 0.92 on drums, 0.88 against 0.84 on
// notes) and 2048 no more; daub8 beat daub4, daub20 and haar on one or
// both. A hop of two blocks would halve the cost for 0.004 of F on drums
// and 0.018 on notes, but misses soft clicks over a hum that one block
// finds (test_onsets); the timing refinement places an onset to within a
// millisecond or so whatever the hop.
struct OnsetSettings {
    int frame_size = 1024;
    float hop = 0.0625f; // fraction of the frame
    int wavelet = 2;
    int block_size = 64;
    std::optional<float> threshold; // fixed threshold; none: follow the signal
    std::optional<int> gap;         // frames; none: about 45 ms
    int threads = 0;                // that measure the frames side by side; 0: onset_threads()
    // Samples of the signal that one graph measures (whole hops, at least
    // one): each segment costs a graph and a frame of warm-up, and the
    // onsets are the same for any length.
    std::size_t segment = std::size_t{1} << 16;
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

// The same over a stream, in constant memory: a pass for the peak, a pass
// for the raw measures of both units (kept, a record per block, in an
// unnamed temporary file; 12 bytes per block, 5.4 MB for ten minutes at
// 48 kHz), from which the onsets follow without running the units again,
// and a pass that reads the signal around each onset to time it. The
// second pass runs `threads` graphs over successive segments side by side;
// the onsets are the same for any number. The source must rewind (a pipe
// must be spooled first, see SpooledSource). `progress`, when given,
// counts the frames of every pass; its total is set here.
Onsets find_onsets(SoundSource &input, const Module &module, const OnsetSettings &settings,
                   ProgressBar *progress = nullptr);

// The passes find_onsets makes over its input.
int onset_passes(const OnsetSettings &settings);

// The threads find_onsets uses by default: the cores this process may run
// on, at most eight.
int onset_threads();

} // namespace norvane

// Onset times from the frames of a DWT: the input, mixed to mono and scaled
// to a peak of 1, goes through a DWT, and the host reads each frame it
// writes and measures every level of it in one pass (level_change.h): the
// mean absolute difference from the frame before, WT_Onset's measure, and
// the energy. Every frame that the measures mark as an onset gives one
// time, one per gap: the start of the frame's newest hop, moved back to
// where the signal's energy starts to climb (onset_timing.h). With a fixed
// threshold, a WT_Onset on the whole frame runs instead, and reports an
// onset where its measure is above the threshold.
//
// Otherwise the onsets follow the signal: the measures are read over the
// whole signal, and a frame k is an onset when m_k > floor and either
//
//     sum over bands b of max(0, ln(s_bk / P_b(k-d)) - 1 / sqrt(n_b)) > 0.6
//
//     s_bk = (x_bk + x_b(k-1)) / 2,   P_bk = max(s_bk, P_b(k-1) * exp(-hop / 0.04 s))
//
// or the levels' swell (level_swell.h) first passes 1, with no onset in the
// 80 ms before. x_bk is the mean absolute difference of the levels of band
// b in frame k (five bands: levels 8-10, 6-7, 4-5, 2-3 and 1 of a frame of
// 1024, 1 the finest), n_b its coefficients, m_k the whole frame's
// measure, d the frames in a quarter frame (at least 1) and floor a tenth
// of m's 90th percentile over the file. A decaying note or a sustained
// vowel keeps each band under its own recent peak, so only a new rise
// counts, in whichever levels it comes; the margin keeps the swings of a
// band of few coefficients from counting; a plain fixed threshold would
// report an onset every `gap` frames for as long as a loud sound lasts.
// The swell finds what rises too slowly for the first test: a bowed or
// blown note, or one entering over another still sounding.
#pragma once

#include "tools/sound/audio.h"
#include "engine/module.h"
#include "tools/sound/frame_stream.h"
#include "tools/render/progress_bar.h"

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
    std::optional<int> gap;         // frames; none: gap_seconds, else about 45 ms
    std::optional<double> gap_seconds; // the least time between onsets, in the frames it spans (gap_frames_in)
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

// The frames of `hop_samples` that keep onsets at least `seconds` apart:
// rounded up, so that the gap is never shorter than asked.
int gap_frames_in(double seconds, double sample_rate, int hop_samples);

// Throws InputError for a frame, hop or block size the analysis cannot use.
Onsets find_onsets(const Audio &input, const Module &module, const OnsetSettings &settings);

// The same over a stream, in constant memory: a pass for the peak and the
// measures of each frame (kept, a record per block, in an unnamed
// temporary file; 92 bytes per block at frames of 1024, 41 MB for ten
// minutes at 48 kHz), from which the onsets follow without running the
// units again, scaled to a peak of 1 once the peak is known; and a pass
// that reads the signal around each onset to time it. The first pass runs
// `threads` graphs over successive segments side by side; the onsets are
// the same for any number. The source must rewind (a pipe must be spooled
// first, see SpooledSource). `progress`, when given, counts the frames of
// every pass; its total is set here.
Onsets find_onsets(SoundSource &input, const Module &module, const OnsetSettings &settings,
                   ProgressBar *progress = nullptr);

// The passes find_onsets makes over its input.
int onset_passes(const OnsetSettings &settings);

// The threads find_onsets uses by default: the cores this process may run
// on, at most eight.
int onset_threads();

} // namespace norvane

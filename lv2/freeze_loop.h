// The freeze plug-in's hold. Holding one frame of coarse levels and
// overlap-adding it every hop makes the output periodic in the hop: a
// frozen 220 Hz tone comes out at multiples of 48000/512 Hz (187.5 and
// 281.25), a frozen drum loop as a 93.75 Hz buzz with the DC of its held
// approximation. So the plug-in holds sound instead of a frame: the last
// second of input, played as a loop whose end crossfades into its start
// over 0.1 s, so that its spectrum has lines 1 Hz apart and a steady
// tone keeps its pitch to within half a hertz. The wavelet chain splits
// the sound by scale level:
//
//   live ------+------------------------------- delay (latency) --+
//              |                                                  (+)---> out
//              +--> DWT -> WT_FilterScale (fine share) -> IDWT --(-)
//   feed (live, or the loop while frozen)                         |
//              +--> DWT -> WT_FilterScale (fine share) -> IDWT --(+)
//
// out = live - coarse(live) + coarse(feed): the coarse levels of the loop
// and the fine detail of the live input. Not frozen, the feed is the live
// input and the two chains cancel exactly: the output is the input delayed
// by the latency, bit for bit. The feed crossfades between the live input
// and the loop over 20 ms when the switch moves.
#pragma once

#include "delay_line.h"

#include <cstddef>
#include <vector>

namespace norvane::lv2 {

struct FreezeLoop {
    std::vector<float> recent;  // ring of the last loop + crossfade samples of input
    std::size_t recent_at = 0;
    std::vector<float> held;    // the loop, taken from `recent` when the switch went on
    std::size_t loop = 0, fade = 0, phase = 0;
    DelayLine dry;              // the live input, delayed by the latency
    bool frozen = false;
    float share = 0.0f, share_step = 1.0f; // the loop's share of the feed
};

// Sets up the hold for a chain of `latency` samples at `rate`.
// [construction]
void prepare_freeze_loop(FreezeLoop &hold, std::size_t latency, double rate);

// The switch: on takes the last second of input as the loop. [audio-thread]
void set_frozen(FreezeLoop &hold, bool frozen);

// Records `live` and writes what the second chain is fed. [audio-thread]
void freeze_feed(FreezeLoop &hold, const float *live, float *feed, std::size_t frames);

// `out` = the live input delayed, less `coarse_live`, plus `coarse_feed`.
// [audio-thread]
void freeze_mix(FreezeLoop &hold, const float *live, const float *coarse_live, const float *coarse_feed, float *out,
                std::size_t frames);

} // namespace norvane::lv2

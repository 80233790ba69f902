#include "freeze_loop.h"

#include <algorithm>
#include <cmath>

namespace norvane::lv2 {

namespace {

constexpr double loop_seconds = 1.0;
constexpr double fade_seconds = 0.1;
constexpr double switch_seconds = 0.02;

// The loop at `phase`: its last `fade` samples fade out while the samples
// before its start fade in, so the end runs into the start without a step.
//
//   held:  [ before (fade) | loop ........................... ]
//   phase:                  0                      loop-fade  loop
//   plays:                  held[fade + phase]  ...  blended with held[phase - (loop - fade)]
float loop_sample(const FreezeLoop &hold, std::size_t phase) {
    const float body = hold.held[hold.fade + phase];
    if (phase + hold.fade < hold.loop) return body;
    const std::size_t q = phase + hold.fade - hold.loop;
    const float w = static_cast<float>(q) / static_cast<float>(hold.fade);
    return (1.0f - w) * body + w * hold.held[q];
}

} // namespace

void prepare_freeze_loop(FreezeLoop &hold, std::size_t latency, double rate) {
    hold.loop = std::max<std::size_t>(2, static_cast<std::size_t>(loop_seconds * rate));
    hold.fade = std::max<std::size_t>(1, static_cast<std::size_t>(fade_seconds * rate));
    hold.recent.assign(hold.loop + hold.fade, 0.0f);
    hold.held.assign(hold.loop + hold.fade, 0.0f);
    hold.dry.prepare(latency);
    hold.recent_at = hold.phase = 0;
    hold.frozen = false;
    hold.share = 0.0f;
    hold.share_step = static_cast<float>(1.0 / std::max(1.0, switch_seconds * rate));
}

void set_frozen(FreezeLoop &hold, bool frozen) {
    if (frozen == hold.frozen) return;
    hold.frozen = frozen;
    if (!frozen) return;
    // Oldest first: the ring from its write position on.
    const std::size_t n = hold.recent.size();
    std::copy(hold.recent.begin() + static_cast<std::ptrdiff_t>(hold.recent_at), hold.recent.end(), hold.held.begin());
    std::copy_n(hold.recent.begin(), hold.recent_at, hold.held.begin() + static_cast<std::ptrdiff_t>(n - hold.recent_at));
    hold.phase = 0;
}

void freeze_feed(FreezeLoop &hold, const float *live, float *feed, std::size_t frames) {
    const std::size_t n = hold.recent.size();
    if (!hold.frozen && hold.share == 0.0f) {
        // Neither held nor fading: the feed is the live input, and the ring
        // keeps it, in at most two straight runs.
        for (std::size_t done = 0; done < frames;) {
            const std::size_t run = std::min(frames - done, n - hold.recent_at);
            float *to = hold.recent.data() + hold.recent_at;
            for (std::size_t i = 0; i < run; ++i) {
                const float now = live ? live[done + i] : 0.0f;
                to[i] = std::isfinite(now) ? now : 0.0f;
            }
            hold.recent_at = hold.recent_at + run == n ? 0 : hold.recent_at + run;
            done += run;
        }
        if (live)
            std::copy_n(live, frames, feed);
        else
            std::fill_n(feed, frames, 0.0f);
        return;
    }
    const float target = hold.frozen ? 1.0f : 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float now = live ? live[i] : 0.0f;
        if (!hold.frozen) {
            // A NaN kept in the loop would play for good.
            hold.recent[hold.recent_at] = std::isfinite(now) ? now : 0.0f;
            hold.recent_at = hold.recent_at + 1 == n ? 0 : hold.recent_at + 1;
        }
        hold.share = target > hold.share ? std::min(target, hold.share + hold.share_step)
                                         : std::max(target, hold.share - hold.share_step);
        if (hold.share == 0.0f) {
            feed[i] = now;
            continue;
        }
        const float looped = loop_sample(hold, hold.phase);
        hold.phase = hold.phase + 1 == hold.loop ? 0 : hold.phase + 1;
        feed[i] = hold.share == 1.0f ? looped : now + hold.share * (looped - now);
    }
}

void freeze_mix(FreezeLoop &hold, const float *live, const float *coarse_live, const float *coarse_feed, float *out,
                std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float dry = hold.dry.push(live ? live[i] : 0.0f);
        // The difference first: 0 exactly while the two chains agree.
        out[i] = dry + (coarse_feed[i] - coarse_live[i]);
    }
}

} // namespace norvane::lv2

// Places an onset that a frame detector found on the sample where it
// starts. A detector that compares whole frames reports an onset once
// enough of the attack has entered the newest hop, some milliseconds after
// the first sample sounds, and only to within a hop; the signal itself says
// where in that stretch the attack begins:
//
//     e(n)   the mean square of the first difference x(m) - x(m - 1) over
//            the `average` samples from n on
//     r(n)   e(n) - e(n - rise), how fast the energy climbs at n
//     onset  the first n in [found - back, found + ahead) at which r(n)
//            reaches `share` of its largest value there
//
// Taking the first n that climbs at a fair share of the steepest rate,
// rather than the steepest point itself, finds the start of the attack
// and not its middle. A share of 0.15 put the tune half's onsets to a
// median of 0.52 ms on drums and 0.58 on notes, against 0.54 and 0.95 at
// 0.25 (0.4: 0.59 and 1.31; 0.1 placed drums 1 ms early on average): a
// bowed or blown note climbs slowly from its first sound. Where the
// climb is already steep at the start of the stretch, looking one or two
// stretches further back placed the notes no better. The stretch looked at is short (20 ms), so a stream
// keeps only that much of its input; 15 ms back covers how late the frame
// detector reports (the 95th percentile on scripts/quality's tune half was
// 14 ms), and looking further only lets a loud sustained sound's own
// ripple pass for the start (25 ms put 5 % of the drum onsets 14 ms early).
#pragma once

#include <cstddef>
#include <vector>

namespace norvane {

struct OnsetTiming {
    double back_s = 0.015;      // how far before the found time the attack may start
    double ahead_s = 0.005;     // and after it
    double average_s = 0.00067; // the energy's averaging time (32 samples at 48 kHz)
    double rise_s = 0.00133;    // the climb's span (64 samples at 48 kHz)
    double share = 0.15;        // of the steepest climb
};

// The onset near `found` in x[0 .. length); `found` itself where the stretch
// holds no climb (silence, or a fall only).
std::size_t refine_onset(const float *x, std::size_t length, std::size_t found, double sample_rate,
                         const OnsetTiming &timing = {});

// The same over a signal that streams past: the last `capacity` samples
// are kept, and each onset is refined once the samples after it have come.
// The stretch of an onset begins no earlier than just after the onset
// before it (ahead + average past it).
class OnsetRefiner {
public:
    explicit OnsetRefiner(double sample_rate, OnsetTiming timing = {}, std::size_t capacity = std::size_t{1} << 18);

    // The next samples of the signal, in order.
    void push(const float *x, std::size_t count);
    // Or, where no onset waits, the next `count` samples passed over
    // unkept: none is needed by an onset added later than `before()`
    // samples after them.
    bool idle() const { return waiting_.empty(); }
    void skip(std::size_t count) { pushed_ += count; }
    std::size_t before() const { return before_; }
    // An onset found at sample `found` (not before the one added last).
    void add(std::size_t found);
    // At the end of the signal: the onsets still waiting, refined with
    // what has come.
    void finish();
    // The refined onsets, in order.
    const std::vector<std::size_t> &onsets() const { return onsets_; }

private:
    void refine(std::size_t found);

    double rate_;
    OnsetTiming timing_;
    std::size_t before_; // samples needed before a found onset
    std::size_t after_;  // and from it on
    std::vector<float> ring_;
    std::size_t pushed_ = 0;
    std::vector<std::size_t> waiting_;
    std::vector<std::size_t> onsets_;
    std::vector<float> stretch_;
};

} // namespace norvane

#include "tools/analysis/onset_timing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norvane {

std::size_t refine_onset(const float *x, std::size_t length, std::size_t found, double rate, const OnsetTiming &t) {
    const auto samples = [rate](double seconds) { return static_cast<std::size_t>(std::max(1.0, std::round(seconds * rate))); };
    const std::size_t average = samples(t.average_s), rise = samples(t.rise_s);
    const std::size_t back = samples(t.back_s), ahead = samples(t.ahead_s);
    if (found >= length) return found;
    const std::size_t from = found > back ? found - back : 0;
    const std::size_t to = std::min(length, found + ahead);
    // e over [from - rise, to): a running sum of the samples from n on, so
    // each value costs one addition and one subtraction.
    const std::size_t start = from > rise ? from - rise : 0;
    const std::size_t end = std::min(length, to + average);
    std::vector<double> trailing(end - start, 0.0); // the mean square of the `average` samples up to n
    double sum = 0.0;
    // The energy of the first difference: an attack is broadband, while a
    // hum or a bass note under it, whose own energy ripples at twice its
    // frequency, falls away (by 37 dB at 110 Hz and 48 kHz).
    const auto change = [&](std::size_t n) {
        const double d = n > 0 ? static_cast<double>(x[n]) - x[n - 1] : 0.0;
        return d * d;
    };
    for (std::size_t n = start; n < end; ++n) {
        sum += change(n);
        if (n >= start + average) sum -= change(n - average);
        trailing[n - start] = std::max(sum, 0.0) / static_cast<double>(average);
    }
    const auto energy = [&](std::size_t n) { return trailing[std::min(n + average - 1, end - 1) - start]; };
    const auto climb = [&](std::size_t n) { return energy(n) - energy(n >= start + rise ? n - rise : start); };
    double steepest = 0.0;
    for (std::size_t n = from; n < to; ++n) steepest = std::max(steepest, climb(n));
    if (!(steepest > 0.0)) return found;
    for (std::size_t n = from; n < to; ++n)
        if (climb(n) >= t.share * steepest) return n;
    return found;
}

OnsetRefiner::OnsetRefiner(double sample_rate, OnsetTiming timing, std::size_t capacity)
    : rate_(sample_rate), timing_(timing),
      before_(static_cast<std::size_t>(std::ceil((timing.back_s + timing.rise_s) * sample_rate)) + 2),
      after_(static_cast<std::size_t>(std::ceil((timing.ahead_s + timing.average_s) * sample_rate)) + 2),
      ring_(std::max(capacity, before_ + after_)) {}

void OnsetRefiner::push(const float *x, std::size_t count) {
    // In at most two copies, where the ring wraps: a division per sample
    // to find its place would cost more than the rest of the pass.
    for (std::size_t done = 0; done < count;) {
        const std::size_t at = (pushed_ + done) % ring_.size();
        const std::size_t take = std::min(count - done, ring_.size() - at);
        std::copy(x + done, x + done + take, ring_.begin() + static_cast<std::ptrdiff_t>(at));
        done += take;
    }
    pushed_ += count;
    std::size_t ready = 0;
    while (ready < waiting_.size() && waiting_[ready] + after_ <= pushed_) refine(waiting_[ready++]);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(ready));
}

void OnsetRefiner::add(std::size_t found) {
    if (waiting_.empty() && found + after_ <= pushed_)
        refine(found);
    else
        waiting_.push_back(found);
}

void OnsetRefiner::finish() {
    for (const std::size_t found : waiting_) refine(found);
    waiting_.clear();
}

void OnsetRefiner::refine(std::size_t found) {
    // The stretch around the onset that the ring still holds, copied out
    // whole; an onset whose samples have left the ring stays as found.
    // It starts after the climb of the onset before, so that a second
    // sound close behind a first is not moved onto the first.
    const std::size_t oldest = pushed_ > ring_.size() ? pushed_ - ring_.size() : 0;
    std::size_t from = found > before_ ? found - before_ : 0;
    if (!onsets_.empty()) from = std::max(from, onsets_.back() + after_);
    const std::size_t to = std::min(pushed_, found + after_);
    std::size_t onset = found;
    if (from >= oldest && found > from && found < to) {
        stretch_.resize(to - from);
        for (std::size_t n = from; n < to; ++n) stretch_[n - from] = ring_[n % ring_.size()];
        onset = from + refine_onset(stretch_.data(), stretch_.size(), found - from, rate_, timing_);
    }
    onsets_.push_back(onset);
}

} // namespace norvane

// A progress bar on stderr for long runs, with the time left. It appears
// only once a run has gone on for a second, so short runs print nothing,
// and only when stderr is a terminal.
//
// Progress is counted in any unit (frames of audio, files of a batch); a
// run of several passes over its input counts them all in one total. When
// the total is not known (a pipe), the bar shows how far it has got.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

class ProgressBar {
public:
    // `total` units make the whole run (0: not known); `unit_name` says
    // what is counted in the text ("s" of audio, "files"); `units_per_shown`
    // turns units into the number shown (the sample rate, to show seconds).
    // `enabled` false draws nothing at all (--quiet).
    ProgressBar(std::uint64_t total, double units_per_shown, std::string unit_name, bool enabled);
    ~ProgressBar(); // clears the bar's line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // `done` units of the total are finished. Cheap enough to call often.
    void update(std::uint64_t done);
    // The whole run is now `total` units (a pass was added, or the length
    // of a pipe became known).
    void set_total(std::uint64_t total) { total_ = total; }
    std::uint64_t total() const { return total_; }
    // Reads the clock on every n-th update only (64 unless set): per block
    // of audio a clock read would cost more than the block.
    void check_clock_every(unsigned n) { every_ = n > 0 ? n : 1; }
    // Called on every update, drawn or not: a front-end that must be able
    // to stop a long run (an interrupt in Python) throws from it.
    void watch(std::function<void()> watcher) { watcher_ = std::move(watcher); }

private:
    void draw(std::uint64_t done, double elapsed);

    std::uint64_t total_;
    double per_shown_;
    std::string unit_;
    std::function<void()> watcher_;
    bool enabled_;
    bool shown_ = false;
    unsigned calls_ = 0;
    unsigned every_ = 64;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_draw_;
};

// "1:05" for 65 seconds, "1:02:03" past an hour.
std::string clock_text(double seconds);

} // namespace norvane

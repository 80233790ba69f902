// A progress bar on stderr for long renders. It appears only once a render
// has run for a second, so short renders print nothing, and only when
// stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace norvane {

class ProgressBar {
public:
    // `enabled` false draws nothing at all (--quiet).
    ProgressBar(std::uint64_t total_blocks, double seconds_per_block, bool enabled);
    ~ProgressBar(); // clears the bar's line
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void update(std::uint64_t block_done);

private:
    void draw(std::uint64_t block_done);

    std::uint64_t total_;
    double seconds_per_block_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_draw_;
};

} // namespace norvane

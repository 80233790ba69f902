/*
 * Draws a single line on stderr that is rewritten in place while blocks are rendered. Each update
 * passes through cheap checks first: whether drawing is enabled, the block number, then the clock.
 * Only an update that passes all of them draws, and the destructor blanks the line if anything was
 * drawn.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace norvane {

namespace {
constexpr auto delay = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(100);
constexpr int width = 40;
} // namespace

// The terminal test is made once, here. last_draw_ copies started_, which works because started_
// is declared first and so is initialised first.
ProgressBar::ProgressBar(std::uint64_t total_blocks, double seconds_per_block, bool enabled)
    : total_(total_blocks), seconds_per_block_(seconds_per_block), enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
      started_(std::chrono::steady_clock::now()), last_draw_(started_) {}

ProgressBar::~ProgressBar() {
    // Overwrites 80 columns with spaces, 40 for the bar and 40 for the text around it, then
    // returns to the start of the line.
    if (shown_) std::fprintf(stderr, "\r%*s\r", width + 40, "");
}

void ProgressBar::update(std::uint64_t block_done) {
    // Reading the clock every block would cost more than most blocks.
    if (!enabled_ || block_done % 64 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < delay || now - last_draw_ < interval) return;
    last_draw_ = now;
    draw(block_done);
}

void ProgressBar::draw(std::uint64_t block_done) {
    // block_done counts from 0 and must be below total_, or the count of dashes would go negative.
    // Block 512 of 1000 gives 0.513: 20 marks, 20 dashes and 51%. A total of 0 counts as complete,
    // which avoids the division.
    const double fraction = total_ ? static_cast<double>(block_done + 1) / static_cast<double>(total_) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    const std::string bar =
        std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '-');
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar.c_str(), static_cast<int>(fraction * 100),
                 static_cast<double>(block_done + 1) * seconds_per_block_,
                 static_cast<double>(total_) * seconds_per_block_);
    std::fflush(stderr);
    shown_ = true;
}

} // namespace norvane

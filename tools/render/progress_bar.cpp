/*
 * Keeps one line of progress on stderr, redrawn in place after a carriage return. Each update runs
 * the watcher first, then passes the cheap tests before the clock is read, and only then formats
 * the line. The destructor clears the line only if something was drawn.
 */
#include "tools/render/progress_bar.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace norvane {

namespace {
constexpr auto delay = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(100);
constexpr int width = 30;
constexpr int line_width = 80;
} // namespace

std::string clock_text(double seconds) {
    // Rounds to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60.
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// last_draw_ copies started_, so started_ must stay declared before it.
ProgressBar::ProgressBar(std::uint64_t total, double units_per_shown, std::string unit_name, bool enabled)
    : total_(total), per_shown_(units_per_shown > 0 ? units_per_shown : 1.0), unit_(std::move(unit_name)),
      enabled_(enabled && ::isatty(STDERR_FILENO) == 1), started_(std::chrono::steady_clock::now()),
      last_draw_(started_) {}

ProgressBar::~ProgressBar() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", line_width, "");
}

void ProgressBar::update(std::uint64_t done) {
    if (watcher_) watcher_();
    // With every_ at 64, only calls 64, 128 and so on get as far as the clock.
    if (!enabled_ || ++calls_ % every_ != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < delay || now - last_draw_ < interval) return;
    last_draw_ = now;
    draw(done, std::chrono::duration<double>(now - started_).count());
}

void ProgressBar::draw(std::uint64_t done, double elapsed) {
    char text[160];
    const double shown = static_cast<double>(done) / per_shown_;
    if (total_ == 0) {
        std::snprintf(text, sizeof text, "%.1f %s done, %s elapsed", shown, unit_.c_str(), clock_text(elapsed).c_str());
    } else {
        // Capped because done may pass the total, and width - filled would then go negative and
        // convert to a huge string length.
        const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        const int filled = static_cast<int>(fraction * width);
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(width - filled), '-');
        // Assumes the average pace so far holds: 10 s at a quarter done leaves 10 * 0.75 / 0.25 =
        // 30 s. At 0 there is no pace to divide by.
        const std::string left = fraction > 0 ? clock_text(elapsed * (1.0 - fraction) / fraction) : "?";
        std::snprintf(text, sizeof text, "[%s] %3d%%  %.1f of %.1f %s, %s left", bar.c_str(),
                      static_cast<int>(fraction * 100), shown, static_cast<double>(total_) / per_shown_, unit_.c_str(),
                      left.c_str());
    }
    // Padding to 79 columns overwrites what a longer earlier text left behind.
    std::fprintf(stderr, "\r%-*s", line_width - 1, text);
    std::fflush(stderr);
    shown_ = true;
}

} // namespace norvane

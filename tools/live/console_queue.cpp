/*
 * Carries messages from the threads that print them to one that may do I/O. ConsoleRedirect points
 * the message sink at push(), which copies into a fixed-size record, and drain() later pops the
 * records and writes them out. A full queue costs messages, not time: push() counts the loss and
 * drain() reports it.
 */
#include "console_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norvane::live {

void ConsoleQueue::push(std::string_view text) noexcept {
    ConsoleRecord record;
    if (text.size() <= ConsoleRecord::text_bytes) {
        record.length = static_cast<std::uint32_t>(text.size());
        std::memcpy(record.text, text.data(), text.size());
    } else {
        // Keep the start, which names the function that printed, and end
        // with a newline as the message did.
        const std::size_t kept = ConsoleRecord::text_bytes - 4;
        // A 600-byte message keeps its first 496 bytes, and the 4 bytes added below fill the
        // record to exactly 500.
        std::memcpy(record.text, text.data(), kept);
        std::memcpy(record.text + kept, "...\n", 4);
        record.length = static_cast<std::uint32_t>(ConsoleRecord::text_bytes);
    }
    // Relaxed order is enough, as the counter is only a tally and guards no other data.
    if (!queue_.push(record)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

bool ConsoleQueue::pop(std::string &text) {
    ConsoleRecord record;
    if (!queue_.pop(record)) return false;
    text.assign(record.text, std::min<std::size_t>(record.length, ConsoleRecord::text_bytes));
    return true;
}

std::size_t ConsoleQueue::drain(std::FILE *out) {
    std::size_t written = 0;
    std::string text;
    while (pop(text)) {
        std::fwrite(text.data(), 1, text.size(), out);
        ++written;
    }
    // The counter only grows, so the difference is what is new: 7 dropped with 5 already reported
    // prints 2.
    const std::uint64_t dropped_now = dropped();
    if (dropped_now != dropped_reported_) {
        std::fprintf(out, "(%llu module messages dropped: they came faster than they could be printed)\n",
                     static_cast<unsigned long long>(dropped_now - dropped_reported_));
        dropped_reported_ = dropped_now;
    }
    if (written > 0) std::fflush(out);
    return written;
}

// The sink holds a reference to the queue, so the queue must outlive this object.
ConsoleRedirect::ConsoleRedirect(ConsoleQueue &queue)
    : previous_(set_message_sink([&queue](std::string_view text) { queue.push(text); })) {}

ConsoleRedirect::~ConsoleRedirect() { set_message_sink(std::move(previous_)); }

} // namespace norvane::live

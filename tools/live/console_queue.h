// The module's console messages while the graph runs live.
//
// The engine hands every message to a process-wide sink synchronously, on
// whatever thread printed it; printing there would do I/O on the audio
// thread. While a ConsoleRedirect lives, the sink copies each message into a
// fixed-size record of a lock-free queue instead, and a thread that may
// block (the command's main loop) prints what has arrived. The producers
// are the audio thread and the workers that run parts of the graph beside
// it, so the queue takes many producers; messages of one thread arrive in
// the order it printed them, those of different threads interleaved as
// they came. Units are built before the redirect is installed and destroyed
// after it is removed.
#pragma once

#include "engine/messages.h"

#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace norvane::live {

// One message, cut to `text` bytes. Longer messages keep their start and end
// with a newline, so the console stays line by line.
struct ConsoleRecord {
    static constexpr std::size_t text_bytes = 500;
    std::uint32_t length = 0;
    char text[text_bytes];
};

class ConsoleQueue {
public:
    static constexpr std::size_t capacity = 128;

    // Copies `text` into a record. [audio-thread, any number of them] Never
    // blocks or allocates;
    // when the queue is full the message is counted as dropped.
    void push(std::string_view text) noexcept;

    // Writes every waiting message to `out`, then a note of how many were
    // dropped since the last call, if any. Returns the messages written.
    // [non-real-time thread]
    std::size_t drain(std::FILE *out);

    // Pops the oldest waiting message into `text`; false when none waits.
    // [non-real-time thread, one at a time]
    bool pop(std::string &text);

    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    boost::lockfree::queue<ConsoleRecord, boost::lockfree::capacity<capacity>> queue_;
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t dropped_reported_ = 0;
};

// Sends the module's messages into `queue` while it lives, then restores the
// sink that was installed before. Install and remove it while no unit runs.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(ConsoleQueue &queue);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect &) = delete;
    ConsoleRedirect &operator=(const ConsoleRedirect &) = delete;

private:
    MessageSink previous_;
};

} // namespace norvane::live

// Where the module's console messages go. The host's `print_message` has no
// context argument, so the sink is process-wide. It is stderr by default; a
// test installs a capture to read the exact text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norvane {

// Called with each formatted message, exactly as printed.
using MessageSink = std::function<void(std::string_view)>;

// Installs `sink` and returns the previous one. An empty sink restores stderr.
MessageSink set_message_sink(MessageSink sink);

// While it lives, messages printed on the thread that made it go to `sink`
// instead of the process-wide sink; an inner one shadows an outer one.
// Graphs built on several threads at once (a Python thread pool) each see
// only their own units' messages this way, and nobody swaps the
// process-wide sink under another thread. Only the making thread may use
// or destroy it.
class ThreadMessageSink {
public:
    explicit ThreadMessageSink(MessageSink sink);
    ~ThreadMessageSink();
    ThreadMessageSink(const ThreadMessageSink &) = delete;
    ThreadMessageSink &operator=(const ThreadMessageSink &) = delete;

    // Hands `text` to what was in force before this sink: an outer thread
    // sink, else the process-wide sink (one thread at a time), else stderr.
    void pass_on(std::string_view text) const;

private:
    friend int host_print_message(const char *format, ...);
    MessageSink sink_;
    ThreadMessageSink *outer_;
};

// The host's `print_message`: formats into a fixed stack buffer (messages
// longer than 1023 bytes are cut) and hands the text to the sink.
int host_print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Collects every message printed while it lives (restores the old sink).
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
    MessageSink previous_;
};

} // namespace norvane

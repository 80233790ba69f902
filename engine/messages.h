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

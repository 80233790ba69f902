#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace norvane {

namespace {

MessageSink &current_sink() {
    static MessageSink sink;
    return sink;
}

} // namespace

MessageSink set_message_sink(MessageSink sink) { return std::exchange(current_sink(), std::move(sink)); }

int host_print_message(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (written < 0) return written;
    const std::size_t length = static_cast<std::size_t>(written) < sizeof text ? static_cast<std::size_t>(written)
                                                                                 : sizeof text - 1;
    const MessageSink &sink = current_sink();
    if (sink) {
        sink(std::string_view(text, length));
    } else {
        std::fwrite(text, 1, length, stderr);
    }
    return static_cast<int>(length);
}

MessageCapture::MessageCapture()
    : previous_(set_message_sink([this](std::string_view text) { text_.append(text); })) {}

MessageCapture::~MessageCapture() { set_message_sink(std::move(previous_)); }

} // namespace norvane

#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace norvane {

namespace {

MessageSink &current_sink() {
    static MessageSink sink;
    return sink;
}

// Graphs may be built on several threads at once, and each thread sink
// passes its units' messages on to the process-wide sink: those hand-overs
// take turns. A message printed with no thread sink (on an audio thread,
// which must not wait) goes straight to the sink, as it always has.
std::mutex &pass_on_mutex() {
    static std::mutex mutex;
    return mutex;
}

thread_local ThreadMessageSink *thread_sink = nullptr;

void deliver_process_wide(std::string_view text) {
    const MessageSink &sink = current_sink();
    if (sink) {
        sink(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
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
    const std::string_view message(text, length);
    if (thread_sink && thread_sink->sink_)
        thread_sink->sink_(message);
    else
        deliver_process_wide(message);
    return static_cast<int>(length);
}

ThreadMessageSink::ThreadMessageSink(MessageSink sink) : sink_(std::move(sink)), outer_(thread_sink) {
    thread_sink = this;
}

ThreadMessageSink::~ThreadMessageSink() { thread_sink = outer_; }

void ThreadMessageSink::pass_on(std::string_view text) const {
    if (outer_ && outer_->sink_) {
        outer_->sink_(text);
    } else {
        const std::lock_guard lock(pass_on_mutex());
        deliver_process_wide(text);
    }
}

MessageCapture::MessageCapture()
    : previous_(set_message_sink([this](std::string_view text) { text_.append(text); })) {}

MessageCapture::~MessageCapture() { set_message_sink(std::move(previous_)); }

} // namespace norvane

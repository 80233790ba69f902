#include "tools/graph/warning.h"

#include <cstdio>
#include <mutex>

namespace norvane {

namespace {

WarningSink &sink() {
    static WarningSink installed;
    return installed;
}

// Files may be read and written in a thread beside the render loop's, and
// both may warn.
std::recursive_mutex &sink_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

thread_local ThreadWarnings *thread_warnings = nullptr;

} // namespace

ThreadWarnings::ThreadWarnings() : outer_(thread_warnings) { thread_warnings = this; }

ThreadWarnings::~ThreadWarnings() { thread_warnings = outer_; }

void set_warning_sink(WarningSink new_sink) {
    const std::lock_guard<std::recursive_mutex> lock(sink_mutex());
    sink() = std::move(new_sink);
}

void warn(const std::string &text) {
    if (thread_warnings) {
        thread_warnings->texts.push_back(text);
        return;
    }
    const std::lock_guard<std::recursive_mutex> lock(sink_mutex());
    if (sink())
        sink()(text);
    else
        std::fprintf(stderr, "norvane: warning: %s\n", text.c_str());
}

} // namespace norvane

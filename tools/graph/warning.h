// Warnings of the tools library: the run goes on, the user is told (bad
// samples in an input, a file shorter than its header says, clipping).
// They go to stderr as "norvane: warning: ..." unless a front-end routes
// them elsewhere (a Python warning, nothing under --quiet).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvane {

using WarningSink = std::function<void(const std::string &text)>;

// An empty sink restores the default (stderr).
void set_warning_sink(WarningSink sink);

void warn(const std::string &text);

// While one lives, the warnings of its thread are kept in it instead of
// going to the sink: a library call in a process that others share (the
// Python package) hands them to its own caller.
class ThreadWarnings {
public:
    ThreadWarnings();
    ~ThreadWarnings();
    ThreadWarnings(const ThreadWarnings &) = delete;
    ThreadWarnings &operator=(const ThreadWarnings &) = delete;

    std::vector<std::string> texts;

private:
    ThreadWarnings *outer_;
};

} // namespace norvane

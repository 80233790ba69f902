/*
 * Sends warnings to one process-wide sink, or to standard error while none is set.
 */
#include "warning.h"

#include <cstdio>

namespace norvane {

namespace {

WarningSink &sink() {
    // Built on first use, whatever the order of static initialisation.
    static WarningSink installed;
    return installed;
}

} // namespace

void set_warning_sink(WarningSink new_sink) { sink() = std::move(new_sink); }

void warn(const std::string &text) {
    if (sink())
        sink()(text);
    else
        std::fprintf(stderr, "norvane: warning: %s\n", text.c_str());
}

} // namespace norvane

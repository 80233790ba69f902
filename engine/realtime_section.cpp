#include "realtime_section.h"

namespace norvane {

namespace {
// Initial-exec: inside a plug-in that a host opens with dlopen, the default
// model would allocate the variable's storage with malloc the first time
// each thread touches it, and that thread is the host's audio thread.
thread_local int depth __attribute__((tls_model("initial-exec"))) = 0;
}

int realtime_depth() noexcept { return depth; }
RealtimeSection::RealtimeSection() noexcept { ++depth; }
RealtimeSection::~RealtimeSection() { --depth; }

} // namespace norvane

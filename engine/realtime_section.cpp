#include "realtime_section.h"

namespace norvane {

namespace {
thread_local int depth = 0;
}

int realtime_depth() noexcept { return depth; }
RealtimeSection::RealtimeSection() noexcept { ++depth; }
RealtimeSection::~RealtimeSection() { --depth; }

} // namespace norvane

// Marks the stretch of a thread's life during which a calculation function
// runs. The engine enters a section around every calculation call; an
// allocation checker (tests, validator) reads `in_realtime_section()` to
// tell audio-thread allocations from ordinary ones.
#pragma once

namespace norvane {

// Depth of nested real-time sections on the calling thread.
int realtime_depth() noexcept;
inline bool in_realtime_section() noexcept { return realtime_depth() > 0; }

class RealtimeSection {
public:
    RealtimeSection() noexcept;
    ~RealtimeSection();
    RealtimeSection(const RealtimeSection &) = delete;
    RealtimeSection &operator=(const RealtimeSection &) = delete;
};

} // namespace norvane

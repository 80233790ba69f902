// The audio-thread allocation checker (checks/alloc_counter.h), as the tests
// use it: the test main fails every test during which the count of
// allocations inside calculation functions grew.
#pragma once

#include "checks/alloc_counter.h"

#include <cstddef>

namespace norvane::test {

using checks::allocation_counting_active;
using checks::realtime_allocations;
using checks::thread_allocations;
using checks::thread_realtime_allocations;

// Lets the running test make `count` real-time allocations on purpose (the
// tests that prove the counter works).
void forgive_realtime_allocations(std::size_t count) noexcept;

} // namespace norvane::test

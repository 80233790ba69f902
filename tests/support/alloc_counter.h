// System allocations made inside real-time sections (that is, while a
// calculation function runs), counted by replacements of malloc, calloc,
// realloc, the aligned variants and operator new linked into the test
// binary. The test main fails every test during which the count grew.
#pragma once

#include <cstddef>

namespace norvane::test {

// Allocations seen inside real-time sections, on any thread, so far.
std::size_t realtime_allocations() noexcept;
// All system allocations seen on the calling thread so far (for proving
// that the counter works).
std::size_t thread_allocations() noexcept;

} // namespace norvane::test

namespace norvane::test {
// Lets the running test make `count` real-time allocations on purpose (the
// tests that prove the counter works).
void forgive_realtime_allocations(std::size_t count) noexcept;
} // namespace norvane::test

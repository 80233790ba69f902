// Counts system allocations made while a calculation function runs.
//
// Linked into an executable (the test suite, the validator, the soak), this
// library replaces malloc, calloc, realloc, the aligned variants and
// operator new with versions that count before they allocate. A call made
// inside a norvane::RealtimeSection (the engine enters one around every
// calculation call) is an audio-thread allocation: any one is a fault.
//
// Under AddressSanitizer the sanitizer's own allocator stays and its
// allocation hook does the counting. Under RealtimeSanitizer there is no
// counting at all: that sanitizer intercepts the same functions and reports
// them itself, and a replacement here would hide the calls from it.
//
// Link with $<LINK_LIBRARY:WHOLE_ARCHIVE,norvane_alloc_counter>, or the
// replacements are not pulled out of the archive.
#pragma once

#include <cstddef>

namespace norvane::checks {

// False in builds where the counter is off (RealtimeSanitizer builds).
bool allocation_counting_active() noexcept;

// Allocations seen inside real-time sections, on any thread, so far.
std::size_t realtime_allocations() noexcept;
// Allocations seen inside real-time sections on the calling thread so far.
std::size_t thread_realtime_allocations() noexcept;
// All system allocations seen on the calling thread so far.
std::size_t thread_allocations() noexcept;

} // namespace norvane::checks

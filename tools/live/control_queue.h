// Changes of constant inputs on their way from the control thread (OSC) to
// the audio thread. The queue is Boost.Lockfree's single-producer
// single-consumer ring with its storage inside the object, so neither side
// ever allocates or takes a lock: exactly one thread pushes (the OSC
// server's) and exactly one pops (JACK's process callback).
#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <cstdint>

namespace norvane::live {

// Input `input` of the unit at graph position `unit` becomes `value` from
// the next block on. Both indices have been checked before the change is
// queued: the audio thread applies it without looking again.
struct ControlChange {
    std::uint32_t unit = 0;
    std::uint32_t input = 0;
    float value = 0.0f;
};

// Room for a burst of a few hundred changes between two blocks; a producer
// that finds it full reports the change as refused.
inline constexpr std::size_t control_queue_capacity = 512;

using ControlQueue =
    boost::lockfree::spsc_queue<ControlChange, boost::lockfree::capacity<control_queue_capacity>>;

} // namespace norvane::live

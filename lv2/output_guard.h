// The last stage of every audio output of the bundle's plug-ins: whatever
// graph, control or input a plug-in is given, a DAW gets no non-finite
// sample and nothing beyond the ceiling. Non-finite samples become 0 and
// the rest is clamped to +-output_ceiling; a sample within the ceiling
// passes unchanged, so settings that give back their input stay exact.
// [audio-thread]
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane::lv2 {

// +6 dBFS: room for the overshoot of a hot master, far below the +35 dBFS
// a control signal played as audio reaches.
inline constexpr float output_ceiling = 2.0f;

// What the stage changed over some stretch of output.
struct GuardTally {
    std::uint32_t non_finite = 0; // samples replaced by 0
    std::uint32_t limited = 0;    // samples clamped to the ceiling
    float peak = 0.0f;            // the largest finite magnitude met among those
    bool any() const { return non_finite > 0 || limited > 0; }
};

// Makes `samples` safe in place, adding what it changed to `tally`.
void guard_output(float *samples, std::size_t count, GuardTally &tally);

} // namespace norvane::lv2

// The values the validator, the tests and the fuzzer throw at unit inputs.
#pragma once

#include <cmath>
#include <vector>

namespace norvane::validate {

// Every input is tried with these: NaN, both infinities, both zeros,
// subnormals, the float limits, ±1e30, ±2^31 and its float neighbours, and
// the small integers and fractions around the usual ranges.
const std::vector<float> &hostile_values();

// The finite ones among them no larger than `finite_bound` in magnitude:
// values with which every output is still due to be finite.
const std::vector<float> &hostile_finite_values();

// Finite outputs are due when every input is finite and no larger than
// this. Beyond it the units' own arithmetic may overflow a float: a frame
// of 1e30 grows by the transform's gain and overlap-add, and FLT_MAX
// itself has no room above it.
constexpr float finite_bound = 1e30f;

// WT_Mul multiplies two frames, squaring magnitudes: its inputs are kept
// to the square root of the bound for finite outputs to be due.
constexpr float product_bound = 1e15f;

inline bool finite_and_bounded(float v, float bound = finite_bound) { return std::isfinite(v) && std::fabs(v) <= bound; }

} // namespace norvane::validate

// Names for the window and wavelet kinds, so that users can write `hann`
// and `daub8` where the units take a kind number.
//
//   window:  none -1, sine 0, hann 1
//   wavelet: daub4 .. daub20     0 .. 8    (Daubechies, 4 to 20 taps)
//            daub4c .. daub20c   9 .. 17   (the same, centred)
//            haar 18, haarc 19
//            bspline103 .. bspline309    20 .. 30
//            bspline103c .. bspline309c  31 .. 41  (centred)
//            B-spline members: 103 105 202 204 206 208 301 303 305 307 309
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

std::optional<int> window_kind_from_name(std::string_view name);
std::optional<int> wavelet_kind_from_name(std::string_view name);

// The name of a kind number; empty when the number has none.
std::string window_kind_name(int kind);
std::string wavelet_kind_name(int kind);

} // namespace norvane

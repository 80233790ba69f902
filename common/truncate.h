// Float-to-int conversion for unit inputs.
//
// Inputs are truncated toward zero, but an input can hold any float: NaN,
// infinities, values far beyond the int range. A plain cast of those is
// undefined behaviour, so every conversion in the module goes through here:
// values beyond the 32-bit range saturate to INT32_MIN / INT32_MAX, and NaN
// becomes the caller's `if_nan`, chosen per input for what NaN should mean.
#pragma once

#include <cmath>
#include <cstdint>

inline int32_t TRUNCATE_INT(float value, int32_t if_nan) {
    if (std::isnan(value)) return if_nan;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

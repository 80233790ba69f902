// The wavelet transform the module runs in this process: the level its
// loader picks from this processor and NORVANE_TRANSFORM, said in words.
#pragma once

#include <string>

namespace norvane::cli {

// e.g. "avx2 (the module's own kernels; GSL's results bit for bit)".
std::string transform_in_use();

} // namespace norvane::cli

// The transform alone, one frame at a time, at every level this processor
// has: GSL's own functions beside the module's kernels, on the same frames
// in the same run, so that their ratio comes from one sitting.
#include "support.h"

#include "wavelet/transform.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// Forward then inverse of the same test frame, restored outside the timed
// region, as a unit pair (DWT then IDWT) would run them.
void time_pair(benchmark::State &state, const Wavelet &w, int n, const WaveletKernels &kernels) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> source(size);
    for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<double>(test_signal(i));
    std::vector<double> data(size);
    const GslTransform t(w, n);
    for (auto _ : state) {
        std::memcpy(data.data(), source.data(), size * sizeof(double));
        const Clock::time_point begin = Clock::now();
        kernels.forward(t.wavelet, data.data(), size, t.work);
        kernels.inverse(t.wavelet, data.data(), size, t.work);
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(data.data());
        record(state, begin, end);
    }
    state.counters["coefficients"] = n;
}

[[maybe_unused]] const bool registered = [] {
    for (int level = 0; level < NV_TRANSFORM_LEVELS; ++level) {
        const WaveletKernels *kernels = wavelets_kernels(level);
        if (!kernels) continue;
        for (const Wavelet &w : wavelets())
            for (int n : {512, 1024, 8192}) {
                const std::string name = std::string("kernels/") + kernels->name + "/" + w.name + "/" + std::to_string(n);
                register_timed(name, [&w, n, kernels](benchmark::State &s) { time_pair(s, w, n, *kernels); });
            }
    }
    return true;
}();

} // namespace
} // namespace bench

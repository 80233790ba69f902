// The floor: GSL's own forward and inverse transforms, called directly on
// data already in cache. No unit can cost less than the transform it runs.
#include "support.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// One call on a fresh copy of the same frame each time (restored outside the
// timed region), so every call sees the same values.
void time_transform(benchmark::State &state, const Wavelet &w, int n, bool forward) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> source(size);
    if (forward) {
        for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<double>(test_signal(i));
    } else {
        const std::vector<float> coefficients = coefficient_frame(w, n);
        std::copy(coefficients.begin(), coefficients.end(), source.begin());
    }
    std::vector<double> data(size);
    const GslTransform t(w, n);
    for (auto _ : state) {
        std::memcpy(data.data(), source.data(), size * sizeof(double));
        const Clock::time_point begin = Clock::now();
        if (forward)
            gsl_wavelet_transform_forward(t.wavelet, data.data(), 1, size, t.work);
        else
            gsl_wavelet_transform_inverse(t.wavelet, data.data(), 1, size, t.work);
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(data.data());
        record(state, begin, end);
    }
    state.counters["coefficients"] = n;
}

[[maybe_unused]] const bool registered = [] {
    for (const Wavelet &w : wavelets())
        for (int n : transform_sizes())
            for (const bool forward : {true, false}) {
                const std::string name = std::string("floor/") + (forward ? "forward/" : "inverse/") + w.name +
                                         "/" + std::to_string(n);
                register_timed(name, [&w, n, forward](benchmark::State &s) { time_transform(s, w, n, forward); });
            }
    return true;
}();

} // namespace
} // namespace bench

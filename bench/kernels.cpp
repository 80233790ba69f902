// The transform alone at every level this processor has: GSL's own
// functions beside the module's kernels, on the same frames in the same
// run, so that their ratio comes from one sitting. One frame at a time
// (kernels/LEVEL/WAVELET/SIZE), and several frames in one call
// (kernels/LEVELxCOUNT/WAVELET/SIZE, timed per frame).
#include "support.h"

#include "wavelet/kernels/frames.h"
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

// Forward then inverse of `count` frames (the test frame at different
// offsets) in one call each; the time is per frame.
void time_frames(benchmark::State &state, const Wavelet &w, int n, int count, const WaveletKernels &kernels) {
    const auto size = static_cast<std::size_t>(n);
    const auto frames = static_cast<std::size_t>(count);
    std::vector<double> source(size * frames);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<double>(test_signal(i));
    std::vector<double> data(source.size());
    std::vector<double *> pointers;
    for (std::size_t f = 0; f < frames; ++f) pointers.push_back(data.data() + f * size);
    std::vector<double> scratch(wavelets_frames_scratch(&kernels, size));
    const GslTransform t(w, n);
    for (auto _ : state) {
        std::memcpy(data.data(), source.data(), data.size() * sizeof(double));
        const Clock::time_point begin = Clock::now();
        wavelets_transform_frames(&kernels, t.wavelet, pointers.data(), size, frames, gsl_wavelet_forward,
                                  scratch.data());
        wavelets_transform_frames(&kernels, t.wavelet, pointers.data(), size, frames, gsl_wavelet_backward,
                                  scratch.data());
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(data.data());
        const double seconds = std::chrono::duration<double>(end - begin).count() - clock_cost();
        state.SetIterationTime(seconds > 0.0 ? seconds / count : 0.0);
    }
    state.counters["coefficients"] = n;
    state.counters["frames"] = count;
}

[[maybe_unused]] const bool registered = [] {
    for (int level = 0; level < NV_TRANSFORM_LEVELS; ++level) {
        const WaveletKernels *kernels = wavelets_kernels(level);
        if (!kernels) continue;
        for (const Wavelet &w : wavelets())
            for (int n : {512, 1024, 8192}) {
                const std::string name = std::string("kernels/") + kernels->name + "/" + w.name + "/" + std::to_string(n);
                register_timed(name, [&w, n, kernels](benchmark::State &s) { time_pair(s, w, n, *kernels); });
                for (int count : {4, 8}) {
                    const std::string batch = std::string("kernels/") + kernels->name + "x" + std::to_string(count) +
                                              "/" + w.name + "/" + std::to_string(n);
                    register_timed(batch, [&w, n, count, kernels](benchmark::State &s) {
                        time_frames(s, w, n, count, *kernels);
                    });
                }
            }
    }
    return true;
}();

} // namespace
} // namespace bench

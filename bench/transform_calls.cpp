// bench_transform_calls LEVEL WAVELET SIZE COUNT [FRAMES]: COUNT forward +
// inverse transforms of one frame of the test signal at one level (gsl,
// sse2, avx2, avx512), or of FRAMES frames in one call each, and nothing
// else, for instruction counts under callgrind, which do not depend on what
// else the machine is doing. scripts/bench-instructions runs it at two
// counts and takes the difference.
#include "support.h"

#include "wavelet/kernels/frames.h"
#include "wavelet/transform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    using namespace bench;
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: bench_transform_calls LEVEL WAVELET SIZE COUNT [FRAMES]\n");
        return 2;
    }
    const int level = wavelets_level_for(argv[1]);
    const WaveletKernels *kernels = level < 0 ? nullptr : wavelets_kernels(level);
    if (!kernels) {
        std::fprintf(stderr, "bench_transform_calls: no level %s in this build and processor\n", argv[1]);
        return 2;
    }
    const Wavelet &w = wavelet_named(argv[2]);
    const int n = std::atoi(argv[3]);
    const long count = std::atol(argv[4]);
    const long frames = argc == 6 ? std::atol(argv[5]) : 0;
    if (n < 2 || count < 0 || frames < 0) {
        std::fprintf(stderr, "bench_transform_calls: SIZE, COUNT and FRAMES must be positive\n");
        return 2;
    }
    const auto size = static_cast<std::size_t>(n);
    const GslTransform t(w, n);
    std::vector<double> data(size * static_cast<std::size_t>(frames > 0 ? frames : 1));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(test_signal(i));
    if (frames > 0) {
        std::vector<double *> pointers;
        for (long f = 0; f < frames; ++f) pointers.push_back(data.data() + static_cast<std::size_t>(f) * size);
        std::vector<double> scratch(wavelets_frames_scratch(kernels, size));
        for (long c = 0; c < count; ++c) {
            wavelets_transform_frames(kernels, t.wavelet, pointers.data(), size, pointers.size(), gsl_wavelet_forward,
                                      scratch.data());
            wavelets_transform_frames(kernels, t.wavelet, pointers.data(), size, pointers.size(),
                                      gsl_wavelet_backward, scratch.data());
        }
    } else {
        for (long c = 0; c < count; ++c) {
            kernels->forward(t.wavelet, data.data(), size, t.work);
            kernels->inverse(t.wavelet, data.data(), size, t.work);
        }
    }
    std::printf("%.17g\n", data[1]);
    return 0;
}

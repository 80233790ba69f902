// bench_transform_calls LEVEL WAVELET SIZE COUNT: COUNT forward + inverse
// transforms of one frame of the test signal at one level (gsl, sse2, avx2,
// avx512), and nothing else, for instruction counts under callgrind, which
// do not depend on what else the machine is doing. scripts/bench-instructions
// runs it at two counts and takes the difference.
#include "support.h"

#include "wavelet/transform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    using namespace bench;
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_transform_calls LEVEL WAVELET SIZE COUNT\n");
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
    const GslTransform t(w, n);
    std::vector<double> data(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(test_signal(i));
    for (long c = 0; c < count; ++c) {
        kernels->forward(t.wavelet, data.data(), data.size(), t.work);
        kernels->inverse(t.wavelet, data.data(), data.size(), t.work);
    }
    std::printf("%.17g\n", data[1]);
    return 0;
}

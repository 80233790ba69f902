// The wavelet benchmarks register themselves (support.h); this is the
// Google Benchmark entry point for all of them.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();

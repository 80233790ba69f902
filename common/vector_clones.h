// Loops built twice on x86-64, for the baseline instruction set and for
// AVX2, the loader picking one when the module is opened. Only for loops
// whose every element is the same operations either way (no multiply
// feeding an add that could be fused), so both builds give the same floats.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NV_VECTOR_CLONES
#endif

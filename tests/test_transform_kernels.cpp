// The module's own wavelet kernels against GSL itself: every wavelet kind,
// every power-of-two length from 16 to 8192, forward and inverse, on
// ordinary and on hostile inputs, at every instruction-set level this
// processor has. Equal means the same 64 bits, NaN payloads and the sign
// of zero included.
#include "wavelet/kernels/frames.h"
#include "wavelet/transform.h"

#include <gtest/gtest.h>

#include <gsl/gsl_wavelet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Kind {
    const gsl_wavelet_type *type;
    size_t member;
};

// The module's kinds 0..41, in order.
std::vector<Kind> module_kinds() {
    std::vector<Kind> kinds;
    for (size_t m = 4; m <= 20; m += 2) kinds.push_back({gsl_wavelet_daubechies, m});
    for (size_t m = 4; m <= 20; m += 2) kinds.push_back({gsl_wavelet_daubechies_centered, m});
    kinds.push_back({gsl_wavelet_haar, 2});
    kinds.push_back({gsl_wavelet_haar_centered, 2});
    const size_t bspline[] = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    for (size_t m : bspline) kinds.push_back({gsl_wavelet_bspline, m});
    for (size_t m : bspline) kinds.push_back({gsl_wavelet_bspline_centered, m});
    return kinds;
}

double from_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t to_bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Finite values of every magnitude: ordinary ones, signed zeros,
// subnormals, tiny and huge ones (whose products and sums overflow to
// infinities, and those to NaN).
double finite_value(std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (rng() % 8) {
    case 0: return rng() % 2 ? 0.0 : -0.0;
    case 1: return from_bits((rng() & 0x000FFFFFFFFFFFFFull) | (rng() % 2 ? 0x8000000000000000ull : 0));
    case 2: return unit(rng) * 1e-300;
    case 3: return unit(rng) * 1e300;
    default: return unit(rng);
    }
}

// Infinities and NaNs of random payloads, quiet and signalling, of both
// signs, among ordinary values.
double special_value(std::mt19937_64 &rng) {
    const uint64_t sign = rng() % 2 ? 0x8000000000000000ull : 0;
    switch (rng() % 4) {
    case 0: return from_bits(sign | 0x7FF0000000000000ull);
    case 1: {
        uint64_t payload = rng() & 0x000FFFFFFFFFFFFFull;
        if (payload == 0) payload = 1;
        return from_bits(sign | 0x7FF0000000000000ull | payload);
    }
    default: return finite_value(rng);
    }
}

// Mostly zeros of either sign: sums of zeros alone, where GSL's first add
// to +0 decides the sign of the result.
double zero_value(std::mt19937_64 &rng) {
    if (rng() % 8 == 0) return finite_value(rng);
    return rng() % 2 ? 0.0 : -0.0;
}

double (*const input_sets[])(std::mt19937_64 &) = {finite_value, special_value, zero_value};
const char *const input_set_names[] = {"finite", "special", "zeros"};

struct Direction {
    const char *name;
    void (*gsl)(const gsl_wavelet *, double *, size_t, size_t, gsl_wavelet_workspace *);
    bool forward;
};

const Direction directions[] = {
    {"forward", [](const gsl_wavelet *w, double *d, size_t s, size_t n, gsl_wavelet_workspace *k) {
         gsl_wavelet_transform_forward(w, d, s, n, k);
     }, true},
    {"inverse", [](const gsl_wavelet *w, double *d, size_t s, size_t n, gsl_wavelet_workspace *k) {
         gsl_wavelet_transform_inverse(w, d, s, n, k);
     }, false},
};

// Index of the first value whose bits differ, or -1.
long first_difference(const std::vector<double> &a, const std::vector<double> &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (to_bits(a[i]) != to_bits(b[i])) return static_cast<long>(i);
    return -1;
}

class TransformKernels : public testing::TestWithParam<int> {};

} // namespace

TEST_P(TransformKernels, EveryLevelGivesGslsBitsAtEveryLength) {
    const Kind kind = module_kinds()[static_cast<size_t>(GetParam())];
    gsl_wavelet *w = gsl_wavelet_alloc(kind.type, kind.member);
    ASSERT_NE(w, nullptr);
    constexpr size_t longest = 8192;
    gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(longest);
    constexpr int inputs_per_set = 6;
    std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(GetParam()));
    int levels_run = 0;
    for (int level = NV_TRANSFORM_SSE2; level < NV_TRANSFORM_LEVELS; ++level) {
        const WaveletKernels *kernels = wavelets_kernels(level);
        if (!kernels) continue;
        ++levels_run;
        for (const Direction &d : directions) {
            for (size_t n = 16; n <= longest; n *= 2) {
                for (int set = 0; set < 3; ++set) {
                    for (int input = 0; input < inputs_per_set; ++input) {
                        std::vector<double> want(n);
                        for (double &x : want) x = input_sets[set](rng);
                        std::vector<double> got = want;
                        d.gsl(w, want.data(), 1, n, work);
                        (d.forward ? kernels->forward : kernels->inverse)(w, got.data(), n, work);
                        const long at = first_difference(want, got);
                        ASSERT_EQ(at, -1) << kernels->name << " " << w->type->name << " " << kind.member << " "
                                          << d.name << " n=" << n << " " << input_set_names[set] << " input "
                                          << input << ": GSL " << std::hex << to_bits(want[at]) << ", kernel "
                                          << to_bits(got[at]);
                    }
                }
            }
        }
    }
    EXPECT_GE(levels_run, 1); // SSE2 is every x86-64's
    gsl_wavelet_workspace_free(work);
    gsl_wavelet_free(w);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TransformKernels, testing::Range(0, 42));

namespace {

class FrameKernels : public testing::TestWithParam<int> {};

// Frames of n values laid out one after another in `store`, each starting
// one double past a guard value and so at an odd offset: no kernel may
// assume an alignment, or write beyond its frame.
struct FrameBlock {
    static constexpr double guard = -1234.5;
    size_t n;
    std::vector<double> store;
    std::vector<double *> frames;
    FrameBlock(size_t n_, size_t count) : n(n_), store(count * (n_ + 1) + 1, guard) {
        for (size_t f = 0; f < count; ++f) frames.push_back(store.data() + f * (n + 1) + 1);
    }
    bool guards_intact() const {
        for (size_t f = 0; f <= frames.size(); ++f)
            if (to_bits(store[f * (n + 1)]) != to_bits(guard)) return false;
        return true;
    }
};

} // namespace

// Every count of frames from 1 to 9: one group or several, and a last group
// whose lanes are not all frames, at every width (2, 4 or 8 lanes).
TEST_P(FrameKernels, EveryCountOfFramesGivesEachFrameGslsBits) {
    const Kind kind = module_kinds()[static_cast<size_t>(GetParam())];
    gsl_wavelet *w = gsl_wavelet_alloc(kind.type, kind.member);
    ASSERT_NE(w, nullptr);
    constexpr size_t longest = 8192, most = 9;
    gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(longest);
    std::mt19937_64 rng(0xf7a3e000u + static_cast<unsigned>(GetParam()));
    for (int level = NV_TRANSFORM_GSL; level < NV_TRANSFORM_LEVELS; ++level) {
        const WaveletKernels *kernels = wavelets_kernels(level);
        if (!kernels) continue;
        for (const Direction &d : directions) {
            const gsl_wavelet_direction direction = d.forward ? gsl_wavelet_forward : gsl_wavelet_backward;
            for (size_t n = 16; n <= longest; n *= 2) {
                const size_t scratch_size = wavelets_frames_scratch(kernels, n);
                for (int set = 0; set < 3; ++set) {
                    std::vector<std::vector<double>> inputs(most, std::vector<double>(n)), want = inputs;
                    for (size_t f = 0; f < most; ++f) {
                        for (double &x : inputs[f]) x = input_sets[set](rng);
                        want[f] = inputs[f];
                        d.gsl(w, want[f].data(), 1, n, work);
                    }
                    for (size_t count = 1; count <= most; ++count) {
                        FrameBlock block(n, count);
                        for (size_t f = 0; f < count; ++f)
                            std::memcpy(block.frames[f], inputs[f].data(), n * sizeof(double));
                        // Exactly as much scratch as asked for, so that the
                        // address sanitizer sees any use beyond it, starting
                        // at every offset from a cache line.
                        const size_t shift = count % 8;
                        std::vector<double> scratch(shift + scratch_size);
                        wavelets_transform_frames(kernels, w, block.frames.data(), n, count, direction,
                                                  scratch.data() + shift);
                        ASSERT_TRUE(block.guards_intact()) << kernels->name << " n=" << n << " count " << count;
                        for (size_t f = 0; f < count; ++f) {
                            const std::vector<double> got(block.frames[f], block.frames[f] + n);
                            const long at = first_difference(want[f], got);
                            ASSERT_EQ(at, -1) << kernels->name << " " << w->type->name << " " << kind.member
                                              << " " << d.name << " n=" << n << " " << input_set_names[set]
                                              << ", frame " << f << " of " << count << ": GSL " << std::hex
                                              << to_bits(want[f][at]) << ", kernel " << to_bits(got[at]);
                        }
                    }
                }
            }
        }
    }
    gsl_wavelet_workspace_free(work);
    gsl_wavelet_free(w);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FrameKernels, testing::Range(0, 42));

TEST(TransformChoice, NamesSelectTheirLevelAndAnythingElseIsRefused) {
    const int widest = wavelets_widest_level();
    struct Case {
        const char *name;
        int level;
    };
    const Case cases[] = {
        {nullptr, widest}, {"", widest}, {"gsl", NV_TRANSFORM_GSL}, {"GSL", -1}, {"sse3", -1}, {"avx2 ", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(unset)");
        EXPECT_EQ(wavelets_level_for(c.name), c.level);
    }
    for (int level = 0; level < NV_TRANSFORM_LEVELS; ++level) {
        const WaveletKernels *k = wavelets_kernels(level);
        if (k) {
            EXPECT_EQ(wavelets_level_for(k->name), level);
        }
    }
    EXPECT_NE(wavelets_kernels(widest), nullptr);
    EXPECT_EQ(wavelets_kernels(NV_TRANSFORM_LEVELS), nullptr);
}

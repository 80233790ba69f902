// The DWT's own forward transform against GSL's, double for double, for
// every wavelet the units offer and every size from 2 up: the coefficients
// must be the same bits (the units' output, and everything measured from
// it, then stay as they were).
#include "wavelet/forward_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

struct Family {
    const gsl_wavelet_type *type;
    std::vector<std::size_t> members;
};

TEST(ForwardTransform, GivesGslsCoefficientsBitForBit) {
    const std::vector<std::size_t> daub = {4, 6, 8, 10, 12, 14, 16, 18, 20};
    const std::vector<std::size_t> bspline = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    const std::vector<Family> families = {{gsl_wavelet_daubechies, daub},       {gsl_wavelet_daubechies_centered, daub},
                                          {gsl_wavelet_haar, {2}},              {gsl_wavelet_haar_centered, {2}},
                                          {gsl_wavelet_bspline, bspline},       {gsl_wavelet_bspline_centered, bspline}};
    std::mt19937 rng(3);
    std::normal_distribution<double> value(0.0, 1.0);
    for (const Family &family : families) {
        for (const std::size_t member : family.members) {
            gsl_wavelet *w = gsl_wavelet_alloc(family.type, member);
            ASSERT_NE(w, nullptr);
            for (std::size_t n = 2; n <= 4096; n *= 2) {
                SCOPED_TRACE(std::string(gsl_wavelet_name(w)) + " " + std::to_string(member) + ", n " + std::to_string(n));
                std::vector<double> x(n);
                for (double &v : x) v = value(rng);
                x[0] = -0.0; // GSL's sums start from +0.0
                if (n > 4) x[n / 2] = 0.0;
                std::vector<double> want = x, got = x, scratch(n, 1e300);
                gsl_wavelet_workspace *work = gsl_wavelet_workspace_alloc(n);
                gsl_wavelet_transform_forward(w, want.data(), 1, n, work);
                gsl_wavelet_workspace_free(work);
                wavelet::forward_transform(w, got.data(), n, scratch.data());
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint64_t a = 0, b = 0;
                    std::memcpy(&a, &want[i], sizeof a);
                    std::memcpy(&b, &got[i], sizeof b);
                    ASSERT_EQ(a, b) << "coefficient " << i << ": " << want[i] << " against " << got[i];
                }
            }
            gsl_wavelet_free(w);
        }
    }
}

// A frame of zeros gives +0.0 everywhere, as GSL's does.
TEST(ForwardTransform, ZerosGivePositiveZeros) {
    gsl_wavelet *w = gsl_wavelet_alloc(gsl_wavelet_daubechies, 8);
    std::vector<double> x(256, -0.0), scratch(256);
    wavelet::forward_transform(w, x.data(), x.size(), scratch.data());
    for (const double v : x) EXPECT_FALSE(std::signbit(v));
    gsl_wavelet_free(w);
}

} // namespace
} // namespace norvane::test

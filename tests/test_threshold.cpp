// The four magnitude threshold processors: their rules per coefficient and
// the first index from which they apply.
#include "support/harness.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::test;

namespace {

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Equal frames, where NaN equals NaN and -0 equals 0.
testing::AssertionResult same_frame(const std::vector<float> &actual, const std::vector<float> &expected) {
    if (actual.size() != expected.size()) return testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < actual.size(); ++i) {
        const float a = actual[i], e = expected[i];
        if (!((std::isnan(a) && std::isnan(e)) || a == e))
            return testing::AssertionFailure() << "index " << i << ": " << a << ", expected " << e;
    }
    return testing::AssertionSuccess();
}

class Threshold : public EngineTest {
protected:
    // One block of `kind` on buffer 0 holding `frame`: the frame afterwards.
    std::vector<float> process(const std::string &kind, const std::vector<float> &frame, float threshold,
                               float first_index) {
        world().buffers().allocate(0, static_cast<int>(frame.size()));
        float *data = world().buffers().record(0).sample_data;
        std::copy(frame.begin(), frame.end(), data);
        Graph &g = make_graph();
        const UnitId unit = g.add_unit(
            kind, {Wire::constant(0), Wire::constant(threshold), Wire::constant(first_index)}, Rate::control);
        g.step();
        EXPECT_EQ(g.output(unit)[0], 0.0f) << kind << ": the chain value is passed on";
        return {data, data + frame.size()};
    }
};

const char *const units[] = {"WT_MagAbove", "WT_MagBelow", "WT_MagClip", "WT_SoftThreshold"};

} // namespace

TEST_F(Threshold, RulesPerCoefficient) {
    const std::vector<float> frame = {0.5f, -0.2f, 0.7f, -0.5f};
    struct Case {
        const char *unit;
        float threshold;
        std::vector<float> input;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Magnitude equal to t: MagAbove keeps, MagBelow zeroes, the others sit on the bound.
        {"WT_MagAbove", 0.5f, frame, {0.5f, 0.0f, 0.7f, -0.5f}},
        {"WT_MagBelow", 0.5f, frame, {0.0f, -0.2f, 0.0f, 0.0f}},
        {"WT_MagClip", 0.5f, frame, {0.5f, -0.2f, 0.5f, -0.5f}},
        {"WT_SoftThreshold", 0.5f, frame, {0.0f, 0.0f, 0.7f - 0.5f, 0.0f}},
        // Threshold 0.
        {"WT_MagAbove", 0.0f, frame, frame},
        {"WT_MagBelow", 0.0f, frame, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"WT_MagClip", 0.0f, frame, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"WT_SoftThreshold", 0.0f, frame, frame},
        // A negative threshold: everything is above t, or below -t.
        {"WT_MagAbove", -0.3f, frame, frame},
        {"WT_MagBelow", -0.3f, frame, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"WT_MagClip", -0.3f, frame, {-0.3f, -0.3f, -0.3f, 0.3f}},
        {"WT_SoftThreshold", -0.3f, frame, {0.5f + 0.3f, -0.2f + 0.3f, 0.7f + 0.3f, -0.5f - 0.3f}},
        // A NaN coefficient fails every comparison.
        {"WT_MagAbove", 0.5f, {qnan, 0.1f}, {qnan, 0.0f}},
        {"WT_MagBelow", 0.5f, {qnan, 0.9f}, {qnan, 0.0f}},
        {"WT_MagClip", 0.5f, {qnan, 0.9f}, {qnan, 0.5f}},
        {"WT_SoftThreshold", 0.5f, {qnan, 0.9f}, {0.0f, 0.9f - 0.5f}},
        // A NaN threshold likewise.
        {"WT_MagAbove", qnan, frame, frame},
        {"WT_MagBelow", qnan, frame, frame},
        {"WT_MagClip", qnan, frame, frame},
        {"WT_SoftThreshold", qnan, frame, {0.0f, 0.0f, 0.0f, 0.0f}},
        // Infinite coefficients and thresholds.
        {"WT_MagAbove", inf, {inf, -inf, 1e30f}, {inf, -inf, 0.0f}},
        {"WT_MagBelow", inf, {inf, -inf, 1e30f}, {0.0f, 0.0f, 1e30f}},
        {"WT_MagClip", 1.0f, {inf, -inf}, {1.0f, -1.0f}},
        {"WT_SoftThreshold", 1.0f, {inf, -inf}, {inf, -inf}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " t=" + std::to_string(c.threshold));
        EXPECT_TRUE(same_frame(process(c.unit, c.input, c.threshold, 0), c.expected));
        destroy_graphs();
    }
}

TEST_F(Threshold, MagAboveAndMagBelowSplitEveryFrame) {
    const std::vector<float> frame = {0.5f, -0.2f, 0.7f, -0.5f, 0.0f, -1.0f, 0.49999997f};
    const std::vector<float> above = process("WT_MagAbove", frame, 0.5f, 0);
    const std::vector<float> below = process("WT_MagBelow", frame, 0.5f, 0);
    for (size_t i = 0; i < frame.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(above[i] + below[i], frame[i]);
        EXPECT_TRUE(above[i] == 0.0f || below[i] == 0.0f);
    }
}

TEST_F(Threshold, FirstIndex) {
    // Every coefficient the unit reaches changes, so the coefficients left
    // at 1 are those before the first index.
    const std::vector<float> ones(8, 1.0f);
    struct Case {
        float first_index;
        int spared;
    };
    const Case cases[] = {
        {0.0f, 0},           {1.0f, 1}, // 1 spares the scaling coefficient only
        {3.9f, 3},           {-2.0f, 0},        {-0.9f, 0},
        {8.0f, 8},           {100.0f, 8},       {qnan, 0},
        {inf, 8},            {-inf, 0},         {2147483648.0f, 8},
        {-2147483648.0f, 0}, {1e30f, 8},
    };
    for (const char *unit : units) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(unit) + " first index " + std::to_string(c.first_index));
            // A threshold at which the unit changes every coefficient of 1.
            const float t = std::string(unit) == "WT_MagAbove" ? 10.0f : -10.0f;
            const std::vector<float> out = process(unit, ones, t, c.first_index);
            for (int i = 0; i < 8; ++i) {
                if (i < c.spared)
                    EXPECT_EQ(out[i], 1.0f) << "index " << i;
                else
                    EXPECT_NE(out[i], 1.0f) << "index " << i;
            }
            destroy_graphs();
        }
    }
}

// The units run their rules over whole vectors, in forms that differ from
// the rules as stated (selects, and for a threshold of 0 or more a min and
// a max). Each unit must still give, bit for bit, what the stated rule
// gives, on frames long enough to take the vector path, for every kind of
// threshold and every kind of coefficient.
TEST_F(Threshold, LongFramesFollowTheStatedRulesBitForBit) {
    using Rule = float (*)(float x, float t);
    struct Unit {
        const char *name;
        Rule rule;
    };
    const Unit rules[] = {
        {"WT_MagAbove", [](float x, float t) { return t > std::fabs(x) ? 0.0f : x; }},
        {"WT_MagBelow", [](float x, float t) { return std::fabs(x) >= t ? 0.0f : x; }},
        {"WT_MagClip",
         [](float x, float t) {
             if (x > t) return t;
             if (-1.0f * t > x) return -1.0f * t;
             return x;
         }},
        {"WT_SoftThreshold",
         [](float x, float t) {
             if (x > t) return x - t;
             if (-1.0f * t > x) return x + t;
             return 0.0f;
         }},
    };
    const float specials[] = {0.0f, -0.0f, 0.5f, -0.5f, 1e-40f, -1e-40f, inf, -inf, qnan, 3e38f, -3e38f};
    std::vector<float> frame;
    for (int i = 0; i < 203; ++i) { // an odd length leaves a scalar remainder too
        const float ramp = static_cast<float>(i % 41 - 20) / 16.0f;
        frame.push_back(i % 3 == 0 ? specials[static_cast<size_t>(i / 3) % std::size(specials)] : ramp);
    }
    const float thresholds[] = {0.5f, 0.0f, -0.0f, -0.5f, 1e-40f, inf, -inf, qnan, 2.0f};
    for (const Unit &unit : rules) {
        for (const float t : thresholds) {
            SCOPED_TRACE(std::string(unit.name) + " t=" + std::to_string(t));
            const std::vector<float> out = process(unit.name, frame, t, 0);
            for (size_t i = 0; i < frame.size(); ++i) {
                const float expected = unit.rule(frame[i], t);
                const bool same = std::isnan(expected) ? std::isnan(out[i])
                                                       : std::signbit(out[i]) == std::signbit(expected) &&
                                                             out[i] == expected;
                EXPECT_TRUE(same) << "index " << i << " x=" << frame[i] << ": " << out[i] << ", expected "
                                  << expected;
            }
            destroy_graphs();
        }
    }
}

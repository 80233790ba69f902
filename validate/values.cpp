/*
 * Builds two shared lists of awkward floats for exercising unit inputs. The full list is made on
 * the first call and kept for the life of the program; the finite one is filtered from it, so a
 * value added to the first reaches the second if it passes finite_and_bounded.
 */
#include "values.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace norvane::validate {

namespace {

std::vector<float> make_hostile() {
    // The float just below 2^31 is 2147483520, which still fits a 32-bit int; 2^31 and the next
    // float up, 2147483904, do not.
    const float two31 = 2147483648.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = 1e-40f;
    std::vector<float> values = {
        nan, -nan, inf, -inf, 0.0f, -0.0f,
        FLT_TRUE_MIN, -FLT_TRUE_MIN, denormal, -denormal, FLT_MIN, -FLT_MIN,
        FLT_MAX, -FLT_MAX, 1e30f, -1e30f,
        two31, -two31, std::nextafter(two31, 0.0f), std::nextafter(two31, inf),
        -std::nextafter(two31, 0.0f), -std::nextafter(two31, inf),
        16777216.0f, 16777218.0f, 65536.0f, 65537.0f,
        1.0f, -1.0f, 0.5f, -0.5f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f),
        2.9f, -2.9f, 3.0f, 41.9f, 42.0f, 1e9f, -1e9f,
    };
    return values;
}

} // namespace

const std::vector<float> &hostile_values() {
    static const std::vector<float> values = make_hostile();
    return values;
}

const std::vector<float> &hostile_finite_values() {
    static const std::vector<float> values = [] {
        std::vector<float> finite;
        for (float v : hostile_values())
            if (finite_and_bounded(v)) finite.push_back(v);
        return finite;
    }();
    return values;
}

} // namespace norvane::validate

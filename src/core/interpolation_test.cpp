/*
 * Checks LinearCurve from outside: straight-line interpolation between sorted points, extension of
 * the first and last segments past the ends, NaN where a segment has a missing end, and the errors
 * for too few or mismatched points.
 */
#include "core/interpolation.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/panel.hpp"

namespace kestrum::core {
namespace {

TEST(LinearCurve, InterpolatesAndExtendsTheEndSegments) {
    // Given out of order: the curve sorts its points.
    const LinearCurve curve(std::vector{3.0, 1.0, 2.0}, std::vector{0.05, 0.01, 0.03});
    // The sorted points (1, 0.01), (2, 0.03), (3, 0.05) have slope 0.02. So 1.5 gives 0.02, 0.0
    // extends the first segment down to -0.01, and 4.0 extends the last segment up to 0.07.
    EXPECT_DOUBLE_EQ(curve(1.5), 0.02);
    EXPECT_DOUBLE_EQ(curve(0.0), -0.01);
    EXPECT_DOUBLE_EQ(curve(4.0), 0.07);
    std::vector<double> out(2);
    curve.evaluate(std::vector{1.0, 3.0}, out);
    EXPECT_EQ(out, (std::vector{0.01, 0.05}));
}

TEST(LinearCurve, AKnotUsesTheSegmentOnItsLeft) {
    // The right segment is broken by a missing rate; the knot at 2 still reads the left one.
    const LinearCurve curve(std::vector{1.0, 2.0, 3.0}, std::vector{0.01, 0.02, kMissing});
    EXPECT_DOUBLE_EQ(curve(2.0), 0.02);
    EXPECT_TRUE(std::isnan(curve(2.5)));
    EXPECT_TRUE(std::isnan(curve(9.0)));
    // Left of 1 the first segment extends: 0.01 - 0.5 * 0.01 = 0.005.
    EXPECT_DOUBLE_EQ(curve(0.5), 0.005);
}

TEST(LinearCurve, MissingPointsAndTenors) {
    const LinearCurve curve(std::vector{kMissing, 1.0, 2.0}, std::vector{0.9, 0.01, 0.02});
    // The missing tenor ends up last among the x values, and the segment from 1 to 2 still
    // interpolates 1.5 to 0.015.
    EXPECT_TRUE(std::isnan(curve.x()[2]));
    EXPECT_DOUBLE_EQ(curve(1.5), 0.015);
    EXPECT_TRUE(std::isnan(curve(kMissing)));
}

TEST(LinearCurve, NeedsTwoPointsOfEqualLength) {
    EXPECT_THROW(LinearCurve(std::vector{1.0}, std::vector{0.01}), TooFewPoints);
    EXPECT_THROW(LinearCurve(std::vector<double>{}, std::vector<double>{}), TooFewPoints);
    EXPECT_THROW(LinearCurve(std::vector{1.0, 2.0}, std::vector{0.01}), std::invalid_argument);
}

}  // namespace
}  // namespace kestrum::core

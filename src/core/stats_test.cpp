/*
 * Checks that sample_std and sample_cov skip missing values, need two present values or pairs, and
 * agree on a series with itself.
 */
#include "core/panel.hpp"
#include "core/stats.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(Stats, SampleStdSkipsMissingValues) {
    const std::vector<double> values{1.0, kMissing, 2.0, 4.0};
    // The values 1, 2 and 4 have mean 7/3 and squared deviations summing to 14/3. Dividing by n -
    // 1 = 2 gives a variance of 7/3.
    EXPECT_NEAR(sample_std(values), std::sqrt(7.0 / 3.0), 1e-15);
}

TEST(Stats, FewerThanTwoValuesGiveNaN) {
    EXPECT_TRUE(std::isnan(sample_std(std::vector<double>{0.5})));
    EXPECT_TRUE(std::isnan(sample_std(std::vector<double>{kMissing, 0.5})));
    // No position has both values present, so there are no pairs at all.
    EXPECT_TRUE(std::isnan(sample_cov(std::vector<double>{1.0, kMissing}, std::vector<double>{kMissing, 2.0})));
}

TEST(Stats, SampleCovUsesCompletePairsOnly) {
    const std::vector<double> x{1.0, 2.0, kMissing, 3.0, 100.0};
    const std::vector<double> y{2.0, 4.0, 7.0, 7.0, kMissing};
    // pairs (1,2) (2,4) (3,7): means 2 and 13/3
    const double expected = ((-1.0) * (2.0 - 13.0 / 3) + 0.0 + 1.0 * (7.0 - 13.0 / 3)) / 2.0;
    // Position 2 (x missing) and position 4 (y missing) are both dropped.
    EXPECT_NEAR(sample_cov(x, y), expected, 1e-14);
}

TEST(Stats, CovOfASeriesWithItselfIsItsVariance) {
    const std::vector<double> x{0.01, -0.02, 0.005, 0.03};
    // Covariance with itself is the variance, std squared.
    EXPECT_NEAR(sample_cov(x, x), sample_std(x) * sample_std(x), 1e-18);
}

}  // namespace
}  // namespace kestrum::core

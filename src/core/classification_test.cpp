/*
 * Checks the classification kernels on small hand-worked tables. The cases cover missing returns
 * that keep their weight, offsetting weights that give infinite or NaN averages, and exposure
 * multipliers reached through row indirection. Merging is checked as a weight average in which a
 * missing side drops out.
 */
#include "core/classification.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Classification, LabelSumsSkipMissingReturnsButKeepTheirWeight) {
    // Two dates, two labels; the third holding has no return, the fourth no label.
    const std::vector<std::int64_t> dates{0, 0, 0, 1, 1};
    // Holding 3 (date 1) has label -1, so weight(1, 0) stays 0 and average(1, 0) is 0/0.
    const std::vector<std::int64_t> labels{0, 1, 0, -1, 1};
    const std::vector<double> w{0.2, 0.3, 0.1, 0.4, 0.5};
    const std::vector<double> r{0.01, 0.02, kMissing, 0.05, -0.01};
    const WeightedSums sums = label_sums(dates, labels, w, r, 2, 2);
    // Cell (0, 0) gets holdings 0 and 2: a weight of 0.2+0.1 = 0.3, but only 0.2*0.01 in the
    // product, since holding 2 has no return.
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.3);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 0), 0.2 * 0.01);
    EXPECT_DOUBLE_EQ(sums.weight(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(sums.weight(1, 0), 0.0);
    const Panel average = weighted_average(sums);
    EXPECT_DOUBLE_EQ(average(0, 0), 0.002 / 0.3);
    EXPECT_DOUBLE_EQ(average(0, 1), 0.02);
    EXPECT_TRUE(std::isnan(average(1, 0)));  // 0 / 0
}

TEST(Classification, OffsettingWeightsGiveInfiniteOrMissingAverage) {
    const std::vector<std::int64_t> dates{0, 0, 1, 1}, labels{0, 0, 0, 0};
    // On date 0 the weights cancel to 0 while the product stays 0.01-0.005 = 0.005, giving
    // infinity. On date 1 both sums cancel, giving NaN.
    const std::vector<double> w{0.5, -0.5, 0.5, -0.5}, r{0.02, 0.01, 0.01, 0.01};
    const Panel average = weighted_average(label_sums(dates, labels, w, r, 2, 1));
    EXPECT_EQ(average(0, 0), kInf);
    EXPECT_TRUE(std::isnan(average(1, 0)));
}

TEST(Classification, ExposureSumsUseMultipliersThroughRowIndirection) {
    // Exposure columns (one per table row): 0 -> label 0, 1 -> both labels at half.
    Panel exposure(2, 2);
    // Column-major values: column 0 is (1, 0), and column 1 is (0.5, 0.5).
    exposure.values = {1.0, 0.0, 0.5, 0.5};
    const std::vector<std::int64_t> dates{0, 0, 0}, rows{0, 1, -1};
    const std::vector<double> w{0.2, 0.4, 0.9}, r{0.1, 0.2, 0.3};
    const WeightedSums sums = exposure_sums(dates, rows, exposure.view(), w, r, 1);
    // Holding 0 adds 1*0.2 to label 0, holding 1 adds 0.5*0.4 = 0.2 to each label, and holding 2's
    // row -1 adds nothing.
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.2 + 0.2);
    EXPECT_DOUBLE_EQ(sums.weight(0, 1), 0.2);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 1), 0.5 * 0.4 * 0.2);
}

TEST(Classification, ExposureSumsSkipMissingMemberships) {
    Panel exposure(1, 2);
    // Column 0's multiplier is missing, so holding 0 adds nothing. With empty rows, holding 1
    // reads column 1 and adds 0.2 and 0.2*0.02 = 0.004.
    exposure.values = {kMissing, 1.0};
    const std::vector<std::int64_t> dates{0, 0};
    const std::vector<double> w{0.3, 0.2}, r{0.01, 0.02};
    const WeightedSums sums = exposure_sums(dates, {}, exposure.view(), w, r, 1);
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.2);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 0), 0.004);
}

TEST(Classification, MergeIsTheWeightAverageAndMissingSidesStandAlone) {
    std::vector<double> w{0.5, 0.2, kMissing, kMissing}, r{0.01, 0.03, kMissing, kMissing};
    const std::vector<double> w2{0.1, kMissing, 0.4, kMissing}, r2{0.02, kMissing, -0.01, kMissing};
    merge_weighted(w, r, w2, r2);
    EXPECT_DOUBLE_EQ(w[0], 0.6);
    EXPECT_DOUBLE_EQ(r[0], (0.005 + 0.002) / 0.6);
    EXPECT_DOUBLE_EQ(w[1], 0.2);
    // 0.2*0.03/0.2 need not round back to 0.03 exactly, hence the tolerance.
    EXPECT_NEAR(r[1], 0.03, 1e-17);
    EXPECT_DOUBLE_EQ(r[2], -0.01);
    // With both sides missing, the weight becomes 0 and the return 0/0.
    EXPECT_EQ(w[3], 0.0);
    EXPECT_TRUE(std::isnan(r[3]));
}

}  // namespace
}  // namespace kestrum::core

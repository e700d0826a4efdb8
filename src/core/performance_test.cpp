/*
 * Tests the performance helpers on small hand-computed cases. These cover missing products in row
 * and code sums, the NaN that marks codes without rows, NaN passed through accumulation, forward
 * carry of daily rates, and valuation returns that compound to a price ratio or fall to 0 without
 * prices.
 */
#include "core/panel.hpp"
#include "core/performance.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(Performance, WeightedRowSumsSkipMissingProducts) {
    // Two days, three constituents; day 1 has no complete pair.
    const Panel w = Panel::from_columns(2, 3, {0.5, kMissing, 0.3, 0.4, 0.2, kMissing});
    const Panel r = Panel::from_columns(2, 3, {0.01, 0.02, -0.02, kMissing, 0.05, 0.03});
    const auto sums = weighted_row_sums(w.view(), r.view());
    ASSERT_EQ(sums.size(), 2u);
    // Day 0 has three complete pairs. On day 1 each pair has a NaN weight or return, so the sum is
    // 0 rather than NaN.
    EXPECT_DOUBLE_EQ(sums[0], 0.5 * 0.01 + 0.3 * -0.02 + 0.2 * 0.05);
    EXPECT_DOUBLE_EQ(sums[1], 0.0);
}

TEST(Performance, WeightedSumsByCodeMarkUnseenCodes) {
    const std::vector<double> w{0.5, 0.5, 1.0, 2.0};
    const std::vector<double> r{0.02, kMissing, kMissing, 0.01};
    const std::vector<std::int64_t> codes{0, 0, 2, 3};
    const auto sums = weighted_sums_by_code(w, r, codes, 5);
    // Code 0 keeps only 0.5 * 0.02 = 0.01. Code 2's single product is NaN, so it sums to 0. Code 3
    // is 2 * 0.01 = 0.02, and codes 1 and 4 appear on no row.
    EXPECT_DOUBLE_EQ(sums[0], 0.01);
    EXPECT_TRUE(std::isnan(sums[1]));
    EXPECT_DOUBLE_EQ(sums[2], 0.0);
    EXPECT_DOUBLE_EQ(sums[3], 0.02);
    EXPECT_TRUE(std::isnan(sums[4]));
}

// +inf and -inf of one code meet in NaN, which stays whatever the order of the rows.
TEST(Performance, WeightedSumsByCodeKeepNaNOnceInfinitiesMeet) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Each order gives code 0 both +inf and -inf, since r is 1. Once the running sum is NaN,
    // adding 0.5 or either infinity keeps it NaN, and because the code is carried, that NaN comes
    // from the infinities and not from the no-row marker.
    const std::vector<std::vector<double>> orders{
        {kInf, -kInf, 0.5}, {0.5, kInf, -kInf}, {kInf, 0.5, -kInf}, {-kInf, kInf, 0.5}};
    const std::vector<double> r{1.0, 1.0, 1.0};
    const std::vector<std::int64_t> codes{0, 0, 0};
    for (const auto& w : orders) {
        EXPECT_TRUE(std::isnan(weighted_sums_by_code(w, r, codes, 1)[0]));
    }
}

TEST(Performance, AddValuesPropagatesMissing) {
    std::vector<double> acc{0.0, 0.0};
    add_values(acc, std::vector<double>{0.006, 0.012});
    add_values(acc, std::vector<double>{0.012, kMissing});
    // acc[1] takes a NaN in the second call and keeps it.
    EXPECT_DOUBLE_EQ(acc[0], 0.006 + 0.012);
    EXPECT_TRUE(std::isnan(acc[1]));
}

TEST(Performance, AddWeightedScalesEachMemberValue) {
    std::vector<double> acc{0.0, 0.0};
    add_weighted(acc, std::vector<double>{0.01, 0.02}, 0.6);
    add_weighted(acc, std::vector<double>{0.03, kMissing}, 0.4);
    // acc[0] is 0.6 * 0.01 + 0.4 * 0.03. acc[1] gets 0.4 * NaN.
    EXPECT_DOUBLE_EQ(acc[0], 0.6 * 0.01 + 0.4 * 0.03);
    EXPECT_TRUE(std::isnan(acc[1]));
}

TEST(Performance, DailyFromAnnualCarriesForwardButNotBackward) {
    const auto daily = daily_returns_from_annual(std::vector<double>{kMissing, 0.05, kMissing, 0.0});
    // Day 0 has no earlier rate to carry, and day 2 reuses day 1's rate. An annual rate of 0 gives
    // exactly 0.
    EXPECT_TRUE(std::isnan(daily[0]));
    EXPECT_DOUBLE_EQ(daily[1], std::pow(1.05, 1.0 / 365.0) - 1.0);
    EXPECT_DOUBLE_EQ(daily[2], daily[1]);
    EXPECT_DOUBLE_EQ(daily[3], 0.0);
}

TEST(Performance, ValuationReturnsCompoundToPriceRatio) {
    // Valuations on days 0 (pre), 1, 2 (not requested: a bank-only day), 4, 5; requested 1, 3, 4, 5.
    const std::vector<std::int64_t> valued{0, 1, 2, 4, 5};
    const std::vector<double> prices{100.0, 102.0, 101.0, 104.0, 103.5};
    const std::vector<std::int64_t> days{1, 3, 4, 5};
    const auto returns = valuation_returns(valued, prices, 0, days);
    // pre_day 0 prices at 100, and day 3 has no valuation of its own, so it takes day 2's 101. Day
    // 5 (103.5 / 104 - 1) is checked only through the compounded total, which telescopes to 103.5
    // / 100.
    EXPECT_DOUBLE_EQ(returns[0], 102.0 / 100.0 - 1.0);
    EXPECT_DOUBLE_EQ(returns[1], 101.0 / 102.0 - 1.0);  // day 2's change lands on day 3
    EXPECT_DOUBLE_EQ(returns[2], 104.0 / 101.0 - 1.0);
    double growth = 1.0;
    for (double r : returns) growth *= 1.0 + r;
    EXPECT_NEAR(growth, 103.5 / 100.0, 1e-12);
}

TEST(Performance, ValuationReturnsZeroWithoutPrices) {
    const std::vector<std::int64_t> valued{3, 4};
    const std::vector<double> prices{kMissing, 50.0};
    // The day-3 price is NaN and dropped, so pre_day 0 and days 1 and 3 have no price. Day 4
    // divides 50 by NaN and gets 0, and day 5 measures 50 against 50, which is a true 0.
    const auto returns = valuation_returns(valued, prices, 0, std::vector<std::int64_t>{1, 3, 4, 5});
    EXPECT_EQ(returns, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(Performance, PresentCellsListRowByRow) {
    const Panel p = Panel::from_columns(2, 2, {1.0, kMissing, 2.0, 3.0});
    const Cells cells = present_cells(p.view());
    // Columns [1, NaN] and [2, 3] list row 0's two values, then row 1's 3.
    EXPECT_EQ(cells.rows, (std::vector<std::int64_t>{0, 0, 1}));
    EXPECT_EQ(cells.cols, (std::vector<std::int64_t>{0, 1, 1}));
    EXPECT_EQ(cells.values, (std::vector<double>{1.0, 2.0, 3.0}));
}

}  // namespace
}  // namespace kestrum::core

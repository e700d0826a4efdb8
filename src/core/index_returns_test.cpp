/*
 * Tests carrying daily rates forward, valuation returns that compound to the last price over the
 * pre-day price, and days with no price.
 */
#include "core/index_returns.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core/panel.hpp"

namespace kestrum::core {
namespace {

TEST(IndexReturns, DailyFromAnnualCarriesForwardButNotBackward) {
    // A leading missing rate stays NaN; the rate 0 gives exactly 0, since 1 to any power is 1.
    const auto daily = daily_returns_from_annual(std::vector<double>{kMissing, 0.05, kMissing, 0.0});
    EXPECT_TRUE(std::isnan(daily[0]));
    EXPECT_DOUBLE_EQ(daily[1], std::pow(1.05, 1.0 / 365.0) - 1.0);
    EXPECT_DOUBLE_EQ(daily[2], daily[1]);
    EXPECT_DOUBLE_EQ(daily[3], 0.0);
}

TEST(IndexReturns, ValuationReturnsCompoundToPriceRatio) {
    // Valuations on days 0 (pre), 1, 2 (not requested: a bank-only day), 4, 5; requested 1, 3, 4, 5.
    const std::vector<std::int64_t> valued{0, 1, 2, 4, 5};
    const std::vector<double> prices{100.0, 102.0, 101.0, 104.0, 103.5};
    const std::vector<std::int64_t> days{1, 3, 4, 5};
    const auto returns = valuation_returns(valued, prices, 0, days);
    EXPECT_DOUBLE_EQ(returns[0], 102.0 / 100.0 - 1.0);
    EXPECT_DOUBLE_EQ(returns[1], 101.0 / 102.0 - 1.0);  // day 2's change lands on day 3
    EXPECT_DOUBLE_EQ(returns[2], 104.0 / 101.0 - 1.0);
    double growth = 1.0;
    for (double r : returns) growth *= 1.0 + r;
    // The returns telescope: 102/100 * 101/102 * 104/101 * 103.5/104.
    EXPECT_NEAR(growth, 103.5 / 100.0, 1e-12);
}

TEST(IndexReturns, ValuationReturnsZeroWithoutPrices) {
    const std::vector<std::int64_t> valued{3, 4};
    const std::vector<double> prices{kMissing, 50.0};
    // Days 1 and 3 have no valid price, day 4's previous price is missing, and day 5 repeats day
    // 4's price of 50.
    const auto returns = valuation_returns(valued, prices, 0, std::vector<std::int64_t>{1, 3, 4, 5});
    EXPECT_EQ(returns, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace kestrum::core

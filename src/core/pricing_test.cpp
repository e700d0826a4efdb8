/*
 * Tests the three discount rules of ytm_price, the zero-frequency error, NaN propagation and empty
 * schedules.
 */
#include "core/panel.hpp"
#include "core/pricing.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

const std::vector<double> kTimes{0.5, 1.0}, kAmounts{1.5, 101.5};

TEST(YtmPrice, OnePaymentIsSimpleInterestWhateverTheFrequency) {
    const std::vector<double> t{0.5}, c{103.0};
    // A frequency of 0 is included to show that a single payment never reaches the frequency
    // check.
    for (std::optional<double> f : {std::optional<double>{}, std::optional{0.0}, std::optional{2.0}}) {
        EXPECT_EQ(ytm_price(t, c, 0.03, f), 103.0 / (1 + 0.03 * 0.5));
    }
}

TEST(YtmPrice, CompoundsAnnuallyOrAtTheFrequency) {
    // With f = 2 the base is 0.03 / 2 + 1 = 1.015 and the exponents t * f are 1 and 2. A 3% coupon
    // discounted at 3% then prices at 100.
    EXPECT_EQ(ytm_price(kTimes, kAmounts, 0.03, 2.0),
              1.5 / std::pow(0.015 + 1, 1.0) + 101.5 / std::pow(0.015 + 1, 2.0));
    EXPECT_NEAR(ytm_price(kTimes, kAmounts, 0.03, 2.0), 100.0, 1e-12);
    EXPECT_EQ(ytm_price(kTimes, kAmounts, 0.03, std::nullopt), 1.5 / std::pow(1.03, 0.5) + 101.5 / 1.03);
}

TEST(YtmPrice, ZeroNaNAndEmpty) {
    EXPECT_THROW(ytm_price(kTimes, kAmounts, 0.03, 0.0), ZeroFrequency);
    // Empty schedules still throw, because the zero check comes before the summing loop.
    EXPECT_THROW(ytm_price({}, {}, 0.03, 0.0), ZeroFrequency);
    // A kMissing frequency or yield carries through pow and the division into a NaN price.
    EXPECT_TRUE(std::isnan(ytm_price(kTimes, kAmounts, 0.03, kMissing)));
    EXPECT_TRUE(std::isnan(ytm_price(kTimes, kAmounts, kMissing, std::nullopt)));
    // With no payments the sum stays at its starting 0 under either compounding rule.
    EXPECT_EQ(ytm_price({}, {}, 0.03, std::nullopt), 0.0);
    EXPECT_EQ(ytm_price({}, {}, 0.03, 4.0), 0.0);
}

}  // namespace
}  // namespace kestrum::core

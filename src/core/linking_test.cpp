/*
 * Tests linking_coefficients against hand-computed coefficients and against the property that
 * linked_excess checks: coefficient-weighted daily excess returns add up to the portfolio's growth
 * factor minus the benchmark's.
 */
#include "core/linking.hpp"

#include <cmath>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "core/panel.hpp"

namespace kestrum::core {
namespace {

double linked_excess(const std::vector<double>& p, const std::vector<double>& b) {
    const auto coef = linking_coefficients(p, b);
    double sum = 0.0;
    for (std::size_t t = 0; t < p.size(); ++t) sum += coef[t] * (p[t] - b[t]);
    return sum;
}

TEST(Linking, AgainstZeroBenchmark) {
    const auto coef = linking_coefficients(std::vector{0.01, 0.02}, std::vector{0.0, 0.0});
    ASSERT_EQ(coef.size(), 2u);
    // p_nv = 1.01 * 1.02 = 1.0302 and b_nv = 1, so a = 0.0302 / ln 1.0302. Day 0 then scales a by
    // ln 1.01 / 0.01.
    EXPECT_NEAR(coef[0], 1.0099836, 1e-7);
    EXPECT_NEAR(coef[1], 1.0050082, 1e-7);
    EXPECT_NEAR(0.01 * coef[0] + 0.02 * coef[1], 0.0302, 1e-12);
}

TEST(Linking, DayWhereBothSidesAgreeUsesScalingFactor) {
    const std::vector p{0.05, 0.0, -0.02}, b{0.01, 0.0, 0.01};
    const auto coef = linking_coefficients(p, b);
    // The growth factors are 1.05 * 0.98 = 1.029 and 1.01 * 1.01 = 1.0201. On day 1 both returns
    // are 0, so alpha falls back to 1 / (1 + 0) and the coefficient is a itself.
    EXPECT_NEAR(coef[1], 1.0245436, 1e-7);
    EXPECT_NEAR(linked_excess(p, b), 1.029 - 1.0201, 1e-12);
}

TEST(Linking, FlatReturnsGiveUnitCoefficients) {
    // Both sides compound to exactly 1, so a = b_nv = 1 and each alpha is 1 / (1 + 0). An empty
    // pair of series yields no coefficients.
    for (double c : linking_coefficients(std::vector(4, 0.0), std::vector(4, 0.0))) EXPECT_EQ(c, 1.0);
    EXPECT_TRUE(linking_coefficients({}, {}).empty());
}

TEST(Linking, TotalLossZeroesEveryCoefficient) {
    for (double c : linking_coefficients(std::vector{0.1, -1.0, 0.2}, std::vector(3, 0.0))) {
        // The -1.0 day makes p_nv = 0, so a = 0 and scales every day's coefficient to 0.
        EXPECT_EQ(c, 0.0);
    }
}

TEST(Linking, MissingPortfolioDayCountsAsNoGrowth) {
    const std::vector p{0.1, kMissing}, b{0.0, 0.0};
    const auto coef = linking_coefficients(p, b);
    // p_nv = 1.1 because the missing day counts as a factor of 1. That day's alpha is NaN and
    // falls back to 1 / (1 + 0), which leaves a.
    const double a = 0.1 / std::log(1.1);
    EXPECT_NEAR(coef[1], a, 1e-12);
}

TEST(Linking, NegativeGrowthIsRejected) {
    // A negative growth factor, and two losses beyond -100% whose product is positive.
    EXPECT_THROW(linking_coefficients(std::vector{-1.5, 0.1}, std::vector{0.0, 0.0}), NegativeGrowth);
    EXPECT_THROW(linking_coefficients(std::vector{-1.5, -1.5}, std::vector{0.0, 0.0}), NegativeGrowth);
    // The same two losses are rejected on the benchmark side once the portfolio side has passed
    // its check.
    EXPECT_THROW(linking_coefficients(std::vector{0.0, 0.0}, std::vector{-1.5, -1.5}), NegativeGrowth);
}

TEST(Linking, LinkedExcessIsCompoundExcessOnRandomReturns) {
    // A fixed seed keeps the 20 trials of 250 normally drawn daily returns repeatable. The 1e-10
    // tolerance only allows for rounding.
    std::mt19937 rng(7);
    std::normal_distribution<double> daily(0.0005, 0.02);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> p(250), b(250);
        for (auto& r : p) r = daily(rng);
        for (auto& r : b) r = daily(rng);
        EXPECT_NEAR(linked_excess(p, b), growth_factor(p) - growth_factor(b), 1e-10);
    }
}

}  // namespace
}  // namespace kestrum::core

/*
 * Checks the return substitution case by case and the risk split. Effects that add up to the
 * active return on each date get covariances that sum to the variance of that return, so after
 * dividing by its standard deviation the contributions add up to the standard deviation.
 */
#include "core/brinson.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core/stats.hpp"

namespace kestrum::core {
namespace {

TEST(Brinson, UnheldSideTakesTheOtherSidesReturn) {
    // cells: both held, portfolio only, benchmark only, neither, negative portfolio weight
    const Panel wp = Panel::from_columns(1, 5, {0.2, 0.3, 0.0, 0.0, -0.1});
    const Panel wb = Panel::from_columns(1, 5, {0.4, 0.0, 0.5, 0.0, 0.1});
    Panel rp = Panel::from_columns(1, 5, {0.01, 0.02, 0.03, 0.04, 0.05});
    Panel rb = Panel::from_columns(1, 5, {-0.01, -0.02, -0.03, -0.04, -0.05});
    substitute_unheld_returns(wp.view(), wb.view(), rp, rb);
    // In the fourth cell, neither side holds: the portfolio first takes -0.04, and the benchmark
    // then takes that updated value. The fifth cell's weight of -0.1 is not 0, so it keeps 0.05.
    const std::vector<double> want_p{0.01, 0.02, -0.03, -0.04, 0.05};
    const std::vector<double> want_b{-0.01, 0.02, -0.03, -0.04, -0.05};
    EXPECT_EQ(rp.values, want_p);
    EXPECT_EQ(rb.values, want_b);
}

TEST(Brinson, MissingReturnOfAHeldSideStaysMissing) {
    const Panel wp = Panel::from_columns(1, 1, {0.2}), wb = Panel::from_columns(1, 1, {0.0});
    Panel rp = Panel::from_columns(1, 1, {kMissing}), rb = Panel::from_columns(1, 1, {0.01});
    // The benchmark weight is 0, so the benchmark copies the portfolio's NaN.
    substitute_unheld_returns(wp.view(), wb.view(), rp, rb);
    EXPECT_TRUE(std::isnan(rp(0, 0)));
    EXPECT_TRUE(std::isnan(rb(0, 0)));
}

TEST(Brinson, RiskContributionsAddUpToTheRisk) {
    // Effects that add up to the active return on every date share out its standard deviation.
    const Panel effects = Panel::from_columns(4, 2, {0.01, -0.005, 0.002, 0.004, 0.003, 0.001, -0.002, 0.006});
    std::vector<double> active(4);
    for (std::size_t t = 0; t < 4; ++t) active[t] = effects(t, 0) + effects(t, 1);
    const double risk = sample_std(active);
    const std::vector<double> contributions = risk_contributions(effects.view(), active, risk);
    // Since cov(e0, a) + cov(e1, a) = var(a), dividing by std(a) gives std(a).
    EXPECT_NEAR(contributions[0] + contributions[1], risk, 1e-15);
}

TEST(Brinson, ZeroRiskGivesUndefinedContributions) {
    const Panel effects = Panel::from_columns(3, 1, {0.0, 0.0, 0.0});
    const std::vector<double> active{0.01, 0.01, 0.01};
    // Constant effects and a constant active return give covariance 0 and risk 0, so the
    // contribution is 0/0.
    EXPECT_TRUE(std::isnan(risk_contributions(effects.view(), active, sample_std(active))[0]));
}

}  // namespace
}  // namespace kestrum::core

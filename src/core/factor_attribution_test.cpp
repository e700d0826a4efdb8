/*
 * Checks the three attribution steps on small hand-worked inputs. daily_factor_terms must give
 * columns that add back to each side's daily total. factor_risk must scale covariances by the
 * total return's spread and give zeros on a flat benchmark or active side. linked_terms must
 * weight each side's days with its own coefficients and take the active period term from the two
 * linked sides. Panels are filled column by column, so each brace list holds the first factor's
 * dates, then the second's.
 */
#include "core/factor_attribution.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// Three dates, two factors.
struct Sides {
    // Portfolio exposures change by date while the benchmark's stay at 1.0 and 0.2, so the active
    // exposures are 0, 0.2, -0.2 for factor 0 and 0.3, -0.2, -0.7 for factor 1.
    Panel p_exposure = Panel::from_columns(3, 2, {1.0, 1.2, 0.8, 0.5, 0.0, -0.5});
    Panel b_exposure = Panel::from_columns(3, 2, {1.0, 1.0, 1.0, 0.2, 0.2, 0.2});
    // Factor 1 has no return on date 1, so each side's term for it on that date is missing.
    Panel factor_returns = Panel::from_columns(3, 2, {0.01, -0.02, 0.005, 0.003, kMissing, 0.001});
    std::vector<double> p_stock{0.012, -0.02, 0.004}, b_stock{0.011, -0.018, 0.006};
    // The benchmark's total equals its stock return, so its other column is 0 on every date.
    std::vector<double> p_total{0.015, -0.019, 0.003}, b_total{0.011, -0.018, 0.006};
};

// Adds a date's present columns, a missing term counting 0 as it does in the specific return.
double row_sum(const Panel& panel, std::size_t t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < panel.cols; ++k)
        if (!std::isnan(panel(t, k))) sum += panel(t, k);
    return sum;
}

TEST(FactorAttribution, DailyTermsAddUpToEachSidesReturn) {
    const Sides s;
    const DailyFactorTerms terms = daily_factor_terms(s.p_exposure.view(), s.b_exposure.view(),
                                                      s.factor_returns.view(), s.p_stock, s.b_stock, s.p_total,
                                                      s.b_total);
    ASSERT_EQ(terms.portfolio.cols, 4u);
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_NEAR(row_sum(terms.portfolio, t), s.p_total[t], 1e-15);
        EXPECT_NEAR(row_sum(terms.benchmark, t), s.b_total[t], 1e-15);
        EXPECT_NEAR(row_sum(terms.active, t), s.p_total[t] - s.b_total[t], 1e-15);
    }
    // Day 1 lacks the second factor's return: its term is missing and counts 0 in the specific return.
    EXPECT_TRUE(std::isnan(terms.portfolio(1, 1)));
    // Specific return: stock -0.02 less the only present term, 1.2 times -0.02.
    EXPECT_DOUBLE_EQ(terms.portfolio(1, 2), -0.02 - 1.2 * -0.02);
    EXPECT_DOUBLE_EQ(terms.active(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(terms.active(0, 1), 0.3 * 0.003);
    // Active other return: the portfolio's total less stock, minus the benchmark's total less
    // stock.
    EXPECT_DOUBLE_EQ(terms.active(2, 3), (0.003 - 0.004) - (0.006 - 0.006));
}

TEST(FactorAttribution, RiskOfAFlatSideIsZeroExceptForThePortfolio) {
    Sides s;
    // Zero returns on both sides give every side a zero standard deviation.
    s.b_total = {0.0, 0.0, 0.0};
    s.b_stock = {0.0, 0.0, 0.0};
    s.p_total = s.b_total;
    s.p_stock = s.b_stock;
    const DailyFactorTerms terms = daily_factor_terms(s.p_exposure.view(), s.b_exposure.view(),
                                                      s.factor_returns.view(), s.p_stock, s.b_stock, s.p_total,
                                                      s.b_total);
    const FactorRisk risk = factor_risk(terms, s.p_stock, s.b_stock, s.p_total, s.b_total);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(std::isnan(risk.portfolio[k]));  // 0 over 0: no zero test on this side
        EXPECT_EQ(risk.benchmark[k], 0.0);
        EXPECT_EQ(risk.active[k], 0.0);
    }
}

TEST(FactorAttribution, RiskUsesTotalsForTheScaleAndStockReturnsForTheCovariance) {
    const Sides s;
    const DailyFactorTerms terms = daily_factor_terms(s.p_exposure.view(), s.b_exposure.view(),
                                                      s.factor_returns.view(), s.p_stock, s.b_stock, s.p_total,
                                                      s.b_total);
    const FactorRisk risk = factor_risk(terms, s.p_stock, s.b_stock, s.p_total, s.b_total);
    // Benchmark, factor 0: cov(b term, b stock) / std(b total); here b stock == b total.
    const std::vector<double> term{0.01, -0.02, 0.005};
    // Since b_total equals b_stock, mean_s also serves as the mean of the total return used for
    // the scale.
    const double mean_t = (0.01 - 0.02 + 0.005) / 3, mean_s = (0.011 - 0.018 + 0.006) / 3;
    double cov = 0.0, var = 0.0;
    for (std::size_t t = 0; t < 3; ++t) {
        cov += (term[t] - mean_t) * (s.b_stock[t] - mean_s);
        var += (s.b_total[t] - mean_s) * (s.b_total[t] - mean_s);
    }
    // Both sample statistics divide by n - 1 = 2.
    EXPECT_NEAR(risk.benchmark[0], (cov / 2) / std::sqrt(var / 2), 1e-15);
}

TEST(FactorAttribution, EachSideIsLinkedWithItsOwnCoefficients) {
    DailyFactorTerms terms;
    terms.portfolio = Panel::from_columns(2, 2, {0.01, 0.02, kMissing, 0.03});
    terms.benchmark = Panel::from_columns(2, 2, {0.01, 0.01, 0.02, 0.0});
    // Filled with 99 so that any use of the daily active terms would show in the results.
    terms.active = Panel(2, 2, 99.0);  // never linked
    const std::vector<double> p_coef{1.5, 0.5}, b_coef{1.0, 2.0};
    const LinkedTerms linked = linked_terms(terms, p_coef, b_coef);
    // Portfolio column 0 is 1.5 * 0.01 + 0.5 * 0.02; benchmark column 0 is 1.0 * 0.01 + 2.0 *
    // 0.01.
    EXPECT_DOUBLE_EQ(linked.portfolio[0], 0.015 + 0.01);
    EXPECT_TRUE(std::isnan(linked.portfolio[1]));  // a missing term makes the period term missing
    EXPECT_DOUBLE_EQ(linked.benchmark[0], 0.01 + 0.02);
    // Active is 0.025 - 0.03, from the two linked sides; column 1 is missing because the
    // portfolio's is.
    EXPECT_DOUBLE_EQ(linked.active[0], 0.025 - 0.03);
    EXPECT_TRUE(std::isnan(linked.active[1]));
}

}  // namespace
}  // namespace kestrum::core

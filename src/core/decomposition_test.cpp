/*
 * Tests the decomposition helpers one by one, then checks the identities that tie the
 * decomposition tree together. Weight and return panels come from a fixed-seed generator and pass
 * through the panel, linking and BHB helpers. The resulting period values must then satisfy each
 * identity within tight tolerances.
 */
#include "core/decomposition.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/bhb.hpp"
#include "core/linking.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Decomposition, LeverageMultipliers) {
    const std::vector<double> ratios{2.0, 0.0, kMissing, 0.5, -kInf};
    const std::vector<double> m = leverage_multipliers(ratios);
    // 1 / -inf is -0.0, finite, so it is kept rather than replaced by 1.
    const std::vector<double> want{0.5, 1.0, 1.0, 2.0, -0.0};
    EXPECT_EQ(m, want);
}

TEST(Decomposition, CategoryReturnsAreWeightedMeansOrZero) {
    std::vector<double> sums{0.006, kMissing, -0.002};
    category_returns(sums, 0.2);
    EXPECT_DOUBLE_EQ(sums[0], 0.03);
    EXPECT_TRUE(std::isnan(sums[1]));
    EXPECT_DOUBLE_EQ(sums[2], -0.01);
    // With total weight 0, every date becomes 0, the NaN included.
    std::vector<double> unweighted{kMissing, 0.0};
    category_returns(unweighted, 0.0);
    EXPECT_EQ(unweighted, (std::vector<double>{0.0, 0.0}));
}

TEST(Decomposition, LinkedSumPropagatesMissingValues) {
    EXPECT_NEAR(linked_sum(std::vector<double>{0.01, 0.02}, std::vector<double>{1.0, 0.5}), 0.02, 1e-17);
    // NaN times any coefficient is NaN, and the sum carries it through.
    EXPECT_TRUE(std::isnan(linked_sum(std::vector<double>{0.01, kMissing}, std::vector<double>{1.0, 1.0})));
}

// The identities of the tree on random panels: total = trading + leverage + holding,
// total = compounded return, holding = excess + benchmark holding, benchmark holding =
// benchmark + look-through.
TEST(Decomposition, TreeIdentitiesOnRandomInputs) {
    // A fixed seed keeps all twenty trials repeatable.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> weight(0.0, 0.4), ret(-0.03, 0.03), ratio(0.8, 2.5);
    for (int trial = 0; trial < 20; ++trial) {
        const std::size_t rows = 30, cols = 4;
        Panel wp(rows, cols), rp(rows, cols), wb(rows, cols), rb(rows, cols);
        for (auto* panel : {&wp, &wb}) for (double& v : panel->values) v = weight(rng);
        for (auto* panel : {&rp, &rb}) for (double& v : panel->values) v = ret(rng);
        std::vector<double> p(rows), b(rows), ratios(rows);
        for (std::size_t t = 0; t < rows; ++t) {
            p[t] = ret(rng);
            b[t] = ret(rng);
            ratios[t] = ratio(rng);
        }
        const std::vector<double> m = leverage_multipliers(ratios);
        // Portfolio weights scaled row by row by m. Both hp and the BHB terms below use these
        // delevered weights, which is what lets the holding identity close.
        const Panel delevered = scaled_rows(wp.view(), m);
        const std::vector<double> hp = weighted_row_sums(delevered.view(), rp.view());
        const std::vector<double> hb = weighted_row_sums(wb.view(), rb.view());
        const std::vector<double> zeros(rows, 0.0);
        const std::vector<double> cp = linking_coefficients(p, zeros);
        const std::vector<double> cb = linking_coefficients(b, zeros);
        const PeriodReturns r = period_returns(p, b, hp, hb, m, cp, cb);

        // Allocation and selection are each summed over dates per column, then over columns into
        // the active holding return.
        const std::vector<double> allocation =
            column_sums(bhb_allocation(delevered.view(), wb.view(), rb.view(), cb).view());
        const std::vector<double> selection =
            column_sums(bhb_selection(delevered.view(), rp.view(), rb.view(), cp, cb).view());
        double active = 0.0;
        for (std::size_t k = 0; k < cols; ++k) active += allocation[k] + selection[k];

        // The first check holds term by term on each date, so only rounding separates the two
        // sides.
        EXPECT_NEAR(r.p_return, r.trading_return + r.p_leverage_return + r.p_holding_return, 1e-14);
        EXPECT_NEAR(r.p_return, growth_factor(p) - 1.0, 1e-12);
        EXPECT_NEAR(r.b_return, growth_factor(b) - 1.0, 1e-12);
        EXPECT_NEAR(r.p_holding_return, active + r.b_holding_return, 1e-14);
        // Holds by subtraction in period_returns, hence the tightest tolerance.
        EXPECT_NEAR(r.b_holding_return, r.b_return + r.b_look_through_impact, 1e-15);
    }
}

TEST(Decomposition, NoLeverageLeavesTheLeverageReturnAtZero) {
    const std::vector<double> p{0.01, -0.02}, b{0.0, 0.01}, hp{0.008, -0.015}, hb{0.0, 0.01};
    const std::vector<double> m{1.0, 1.0}, c{1.0, 1.0};
    const PeriodReturns r = period_returns(p, b, hp, hb, m, c, c);
    // With m = 1 every leverage term is p·0, exactly 0, and trading reduces to p − hp on each
    // date.
    EXPECT_EQ(r.p_leverage_return, 0.0);
    EXPECT_NEAR(r.trading_return, (0.01 - 0.008) + (-0.02 + 0.015), 1e-17);
}

}  // namespace
}  // namespace kestrum::core

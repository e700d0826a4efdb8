/*
 * Checks the BHB kernels with a one-day hand computation and with the identity that each day's
 * effects add up to the linked excess return. It also checks that the period kernel equals carried
 * weights, daily panels and column sums in both layouts and under a reordering of categories.
 */
#include "core/bhb.hpp"

#include <gtest/gtest.h>

#include "core/panel_ops.hpp"

namespace kestrum::core {
namespace {

TEST(Bhb, OneDayTwoCategories) {
    const Panel wp = Panel::from_columns(1, 2, {0.6, 0.4}), wb = Panel::from_columns(1, 2, {0.5, 0.5});
    const Panel rp = Panel::from_columns(1, 2, {0.02, 0.01}), rb = Panel::from_columns(1, 2, {0.01, 0.02});
    const std::vector<double> k{1.0};
    const Panel allocation = bhb_allocation(wp.view(), wb.view(), rb.view(), k);
    const Panel selection = bhb_selection(wp.view(), rp.view(), rb.view(), k, k);
    // (0.6 - 0.5) * 0.01 = 0.001 and, below, (0.4 - 0.5) * 0.02 = -0.002.
    EXPECT_NEAR(allocation(0, 0), 0.001, 1e-15);
    EXPECT_NEAR(allocation(0, 1), -0.002, 1e-15);
    // 0.6 * (0.02 - 0.01) = 0.006 and 0.4 * (0.01 - 0.02) = -0.004.
    EXPECT_NEAR(selection(0, 0), 0.006, 1e-15);
    EXPECT_NEAR(selection(0, 1), -0.004, 1e-15);
}

TEST(Bhb, EffectsAddUpToLinkedExcessOfEachDay) {
    const Panel wp = Panel::from_columns(2, 3, {0.2, 0.3, 0.5, 0.1, 0.3, 0.6});
    const Panel wb = Panel::from_columns(2, 3, {0.3, 0.3, 0.3, 0.3, 0.4, 0.4});
    const Panel rp = Panel::from_columns(2, 3, {0.01, -0.02, 0.03, 0.0, 0.015, -0.01});
    const Panel rb = Panel::from_columns(2, 3, {0.02, -0.01, 0.01, 0.005, 0.0, -0.02});
    const std::vector<double> kp{1.1, 0.9}, kb{0.95, 1.05};
    const Panel allocation = bhb_allocation(wp.view(), wb.view(), rb.view(), kb);
    const Panel selection = bhb_selection(wp.view(), rp.view(), rb.view(), kp, kb);
    for (std::size_t t = 0; t < 2; ++t) {
        double effects = 0.0, p = 0.0, b = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            effects += allocation(t, j) + selection(t, j);
            p += wp(t, j) * rp(t, j);
            b += wb(t, j) * rb(t, j);
        }
        // Per cell, (wp - wb) * rb * kb + wp * (rp * kp - rb * kb) reduces to wp * rp * kp - wb *
        // rb * kb. The day's sum is therefore kp * Σ wp rp - kb * Σ wb rb for any weights.
        EXPECT_NEAR(effects, kp[t] * p - kb[t] * b, 1e-15);
    }
}

// The period kernel reads either layout, in any order of the categories, and gives exactly what
// the daily panels, carried weights and column sums give, missing cells included.
TEST(Bhb, PeriodEffectsMatchTheDailyPanelsInBothLayouts) {
    // Missing weights test the carry, including a NaN as a category's first value. Missing returns
    // give NaN effects that the sums must skip.
    const Panel wp = Panel::from_columns(3, 2, {kMissing, 0.3, kMissing, 0.5, kMissing, 0.2});
    const Panel wb = Panel::from_columns(3, 2, {0.4, kMissing, 0.1, kMissing, 0.6, 0.5});
    const Panel rp = Panel::from_columns(3, 2, {0.01, -0.02, kMissing, 0.0, 0.015, -0.01});
    const Panel rb = Panel::from_columns(3, 2, {0.02, -0.01, 0.01, kMissing, 0.0, -0.02});
    const std::vector<double> kp{1.1, 0.9, 1.3}, kb{0.95, 1.05, 0.7};
    Panel wp_carried = wp, wb_carried = wb;
    forward_fill(wp_carried, 0.0);
    forward_fill(wb_carried, 0.0);
    const std::vector<double> allocation =
        column_sums(bhb_allocation(wp_carried.view(), wb_carried.view(), rb.view(), kb).view());
    const std::vector<double> selection =
        column_sums(bhb_selection(wp_carried.view(), rp.view(), rb.view(), kp, kb).view());
    // Transposes a panel into one column per date, the by-record layout.
    auto records = [](const Panel& panel) {
        Panel transposed(panel.cols, panel.rows);
        for (std::size_t t = 0; t < panel.rows; ++t) {
            for (std::size_t j = 0; j < panel.cols; ++j) transposed(j, t) = panel(t, j);
        }
        return transposed;
    };
    for (const bool by_record : {false, true}) {
        auto laid = [&](const Panel& panel) { return by_record ? records(panel) : panel; };
        const Panel wp_laid = laid(wp), rp_laid = laid(rp), wb_laid = laid(wb), rb_laid = laid(rb);
        const BhbPeriodEffects effects =
            bhb_period_effects(wp_laid.view(), rp_laid.view(), wb_laid.view(), rb_laid.view(), kp, kb, by_record);
        // Exact equality holds only because the period kernel adds each category's terms in date
        // order, as column_sums does.
        EXPECT_EQ(effects.allocation, allocation);
        EXPECT_EQ(effects.selection, selection);
        EXPECT_EQ(effects.p_weight_means, column_means(wp_carried.view()));
        EXPECT_EQ(effects.b_weight_means, column_means(wb_carried.view()));
        // The categories taken in another order.
        const std::vector<std::int64_t> swapped{1, 0};
        const BhbPeriodEffects reordered = bhb_period_effects(wp_laid.view(), rp_laid.view(), wb_laid.view(),
                                                              rb_laid.view(), kp, kb, by_record, swapped);
        EXPECT_EQ(reordered.allocation, (std::vector{allocation[1], allocation[0]}));
        EXPECT_EQ(reordered.selection, (std::vector{selection[1], selection[0]}));
    }
}

}  // namespace
}  // namespace kestrum::core

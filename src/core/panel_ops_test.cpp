/*
 * Exercises the panel operations on small hand-built panels. Panel::from_columns and direct
 * assignment to values both take cells column by column, so {1, 2, 3, 4} on a 2 by 2 panel means
 * columns [1, 2] and [3, 4].
 */
#include "core/panel_ops.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(PanelOps, GatherLaysPanelOnNewLabels) {
    const Panel source = Panel::from_columns(2, 2, {1.0, 2.0, 3.0, 4.0});
    const std::vector<std::int64_t> row_from{1, -1, 0}, col_from{1, 0, -1};
    const Panel out = gather(source.view(), row_from, col_from);
    ASSERT_EQ(out.rows, 3u);
    ASSERT_EQ(out.cols, 3u);
    // out(0, 0) is source(1, 1) = 4, out(2, 0) is source(0, 1) = 3, and out(0, 1) is source(1, 0)
    // = 2. Row 1 and column 2 come from -1 codes and hold the default NaN fill.
    EXPECT_EQ(out(0, 0), 4.0);
    EXPECT_EQ(out(2, 0), 3.0);
    EXPECT_EQ(out(0, 1), 2.0);
    EXPECT_TRUE(std::isnan(out(1, 0)));
    EXPECT_TRUE(std::isnan(out(0, 2)));
    // The same gather with an explicit 0 fill puts 0 where the -1 row lands.
    EXPECT_EQ(gather(source.view(), row_from, col_from, 0.0)(1, 0), 0.0);
}

TEST(PanelOps, GatherRowsRepeatsAndFills) {
    Panel source(2, 1);
    source.values = {1.0, 2.0};
    const std::vector<std::int64_t> rows{1, -1, 1, 0};
    const Panel out = gather_rows(source.view(), rows, kMissing);
    // Rows {1, -1, 1, 0} over [1, 2] read 2, fill, 2 again, then 1.
    EXPECT_EQ(out(0, 0), 2.0);
    EXPECT_TRUE(std::isnan(out(1, 0)));
    EXPECT_EQ(out(2, 0), 2.0);
    EXPECT_EQ(out(3, 0), 1.0);
}

TEST(PanelOps, GatherColumnsRepeatsAndFills) {
    Panel source(2, 2);
    source.values = {1.0, 2.0, 3.0, 4.0};
    const std::vector<std::int64_t> columns{1, -1, 0};
    const Panel out = gather_columns(source.view(), columns, kMissing);
    // Columns {1, -1, 0} give output columns [3, 4], all NaN, and [1, 2].
    EXPECT_EQ(out(0, 0), 3.0);
    EXPECT_EQ(out(1, 0), 4.0);
    EXPECT_TRUE(std::isnan(out(1, 1)));
    EXPECT_EQ(out(1, 2), 2.0);
}

TEST(PanelOps, ForwardFillCarriesLastValueAndLeadsWithFill) {
    Panel p = Panel::from_columns(4, 2, {kMissing, 0.3, kMissing, 0.5, 0.1, kMissing, kMissing, kMissing});
    forward_fill(p, 0.0);
    // Column 0 leads with the fill 0, then carries 0.3 over its gap. Column 1 carries 0.1 down its
    // three missing cells.
    EXPECT_EQ(p.values, (std::vector{0.0, 0.3, 0.3, 0.5, 0.1, 0.1, 0.1, 0.1}));
}

TEST(PanelOps, SumsSkipMissingCellsAndMeansCoverEveryRow) {
    const Panel p = Panel::from_columns(3, 2, {1.0, kMissing, 2.0, kMissing, kMissing, kMissing});
    // Column 0 sums 1 + 2 = 3 past its NaN. Column 1 has no values and sums to 0.
    EXPECT_EQ(column_sums(p.view()), (std::vector{3.0, 0.0}));
    const Panel q = Panel::from_columns(2, 1, {1.0, 2.0});
    EXPECT_EQ(column_means(q.view()), (std::vector{1.5}));
    // A panel with a column but no rows gives a NaN mean.
    EXPECT_TRUE(std::isnan(column_means(Panel(0, 1).view())[0]));
}

TEST(PanelOps, ScaledRowsLeaveTheSourceUnchanged) {
    Panel w(2, 2);
    w.values = {0.4, 0.8, 0.6, 1.2};
    const Panel scaled = scaled_rows(w.view(), std::vector<double>{0.5, 0.25});
    const std::vector<double> want{0.2, 0.2, 0.3, 0.3};
    // Row 0 is scaled by 0.5 and row 1 by 0.25, so 0.4 and 0.6 become 0.2 and 0.3, and 0.8 and 1.2
    // become 0.2 and 0.3.
    EXPECT_EQ(scaled.values, want);
    EXPECT_EQ(w(1, 1), 1.2);
}

TEST(PanelOps, WeightedRowSumsSkipMissingProducts) {
    // Two days, three constituents; day 1 has no complete pair.
    const Panel w = Panel::from_columns(2, 3, {0.5, kMissing, 0.3, 0.4, 0.2, kMissing});
    const Panel r = Panel::from_columns(2, 3, {0.01, 0.02, -0.02, kMissing, 0.05, 0.03});
    const auto sums = weighted_row_sums(w.view(), r.view());
    ASSERT_EQ(sums.size(), 2u);
    // Day 0 pairs 0.5 with 0.01, 0.3 with -0.02 and 0.2 with 0.05. On day 1 every product has a
    // NaN weight or a NaN return.
    EXPECT_DOUBLE_EQ(sums[0], 0.5 * 0.01 + 0.3 * -0.02 + 0.2 * 0.05);
    EXPECT_DOUBLE_EQ(sums[1], 0.0);
}

TEST(PanelOps, WeightedRowSumsOfTwoByTwo) {
    Panel w(2, 2), r(2, 2);
    w.values = {0.5, 0.4, 0.5, kMissing};
    r.values = {0.02, kMissing, -0.01, 0.03};
    const std::vector<double> sums = weighted_row_sums(w.view(), r.view());
    // Row 0 is 0.5 * 0.02 + 0.5 * -0.01 = 0.005. Row 1 pairs 0.4 with a NaN return and a NaN
    // weight with 0.03, so it sums to 0.
    EXPECT_NEAR(sums[0], 0.005, 1e-17);
    EXPECT_EQ(sums[1], 0.0);
}

TEST(PanelOps, AddValuesPropagatesMissing) {
    std::vector<double> acc{0.0, 0.0};
    add_values(acc, std::vector<double>{0.006, 0.012});
    add_values(acc, std::vector<double>{0.012, kMissing});
    EXPECT_DOUBLE_EQ(acc[0], 0.006 + 0.012);
    // The second call adds NaN to acc[1], which then stays NaN.
    EXPECT_TRUE(std::isnan(acc[1]));
}

TEST(PanelOps, AddWeightedScalesEachMemberValue) {
    std::vector<double> acc{0.0, 0.0};
    add_weighted(acc, std::vector<double>{0.01, 0.02}, 0.6);
    add_weighted(acc, std::vector<double>{0.03, kMissing}, 0.4);
    // acc[0] gets 0.6 * 0.01, then 0.4 * 0.03. acc[1] gets 0.4 * NaN.
    EXPECT_DOUBLE_EQ(acc[0], 0.6 * 0.01 + 0.4 * 0.03);
    EXPECT_TRUE(std::isnan(acc[1]));
}

TEST(PanelOps, PresentCellsListRowByRow) {
    const Panel p = Panel::from_columns(2, 2, {1.0, kMissing, 2.0, 3.0});
    const Cells cells = present_cells(p.view());
    // Columns [1, NaN] and [2, 3] list (0, 0) = 1, (0, 1) = 2 and (1, 1) = 3, skipping the NaN at
    // (1, 0).
    EXPECT_EQ(cells.rows, (std::vector<std::int64_t>{0, 0, 1}));
    EXPECT_EQ(cells.cols, (std::vector<std::int64_t>{0, 1, 1}));
    EXPECT_EQ(cells.values, (std::vector<double>{1.0, 2.0, 3.0}));
}

}  // namespace
}  // namespace kestrum::core

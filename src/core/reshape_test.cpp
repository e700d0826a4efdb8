/*
 * Checks that scatter places records by their column-major cell and fills the gaps, and that
 * cell_layout reports a repeated cell.
 */
#include "core/panel.hpp"
#include "core/reshape.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(Reshape, ScatterPlacesRecordsAndLeavesGapsMissing) {
    // Records (row, col): (1, 0), (0, 1), (1, 1) of a 2 x 2 panel; cell (0, 0) has no record.
    const std::vector<std::int64_t> rows{1, 0, 1}, cols{0, 1, 1};
    const CellLayout layout = cell_layout(rows, 2, cols, 2);
    EXPECT_FALSE(layout.duplicate);
    const Panel panel = scatter(layout, std::vector<double>{1.0, 2.0, 3.0});
    EXPECT_TRUE(std::isnan(panel(0, 0)));
    EXPECT_EQ(panel(1, 0), 1.0);
    EXPECT_EQ(panel(0, 1), 2.0);
    EXPECT_EQ(panel(1, 1), 3.0);
    // Cells in flat order col * 2 + row: (0,0) gets -1, (1,0) gets 7, (0,1) gets 8 and (1,1) gets
    // 9.
    EXPECT_EQ(scatter_codes(layout, std::vector<std::int64_t>{7, 8, 9}, -1),
              (std::vector<std::int64_t>{-1, 7, 8, 9}));
}

TEST(Reshape, RepeatedCellIsReported) {
    const std::vector<std::int64_t> rows{0, 1, 0}, cols{0, 0, 0};
    // Records 0 and 2 both map to cell 0 * 2 + 0, so the later record, 2, is reported.
    EXPECT_EQ(cell_layout(rows, 2, cols, 1).duplicate, 2u);
}

}  // namespace
}  // namespace kestrum::core

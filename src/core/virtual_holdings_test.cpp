/*
 * Exercises splitting rows into groups, the clash check across position days, and the
 * gather-then-divide path on a table whose rows and columns are permuted.
 */
#include "core/virtual_holdings.hpp"

#include <cmath>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(VirtualHoldings, SplitKeepsFirstAppearanceAndSortsDays) {
    // Rows: (group, id, position day, return day)
    const std::vector<std::int64_t> group{0, 1, 0, 0, -1, 0};
    const std::vector<std::int64_t> id{2, 0, 1, 2, 0, 1};
    const std::vector<std::int64_t> position{1, 0, 1, 0, 0, 0};
    const std::vector<std::int64_t> ret{2, 1, 2, 1, 1, 1};
    // Row 4 has group -1 and is dropped. Group 0 gets rows 0, 2, 3 and 5, with identifiers first
    // seen as 2 then 1, and return days 2, 2, 1, 1 listed as 1, 2. Each return day has one
    // position day: day 2 from 1, day 1 from 0.
    const auto groups = split_holdings(group, 2, id, position, ret, 3, 3);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].rows, (std::vector<std::size_t>{0, 2, 3, 5}));
    EXPECT_EQ(groups[0].ids, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(groups[0].days, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(groups[1].rows, (std::vector<std::size_t>{1}));
}

TEST(VirtualHoldings, ClashOfPositionDatesWithinAGroup) {
    const std::vector<std::int64_t> group{0, 0}, id{0, 0}, position{0, 1}, ret{0, 0};
    EXPECT_THROW(split_holdings(group, 1, id, position, ret, 1, 1), ReturnDayClash);
    const std::vector<std::int64_t> other_groups{0, 1};
    // The same rows in different groups pass, because clashes are tracked per group.
    EXPECT_NO_THROW(split_holdings(other_groups, 2, id, position, ret, 1, 1));
}

TEST(VirtualHoldings, GatherLooksUpEachRowAndDividesByWeight) {
    HoldingGroup g{{0, 1, 2}, {1, 0}, {0, 1}};
    const std::vector<std::int64_t> id{1, 0, 1}, day{0, 0, 1};
    // Table columns in the order (id 0, id 1), rows reversed (day 1, day 0).
    Panel table(2, 2);
    table(0, 0) = 0.3;  // day 1, id 0
    table(1, 0) = 0.1;  // day 0, id 0
    table(0, 1) = 0.4;  // day 1, id 1
    table(1, 1) = 0.2;  // day 0, id 1
    const std::vector<std::int64_t> table_row{1, 0}, table_col{1, 0};
    std::vector<double> out(3, 0.0);
    // Day 0 maps to table row 1 and day 1 to row 0; id 1 maps to column 1 and id 0 to column 0.
    // Rows 1 and 2 therefore read table(1,0) = 0.1 and table(0,1) = 0.4.
    gather_returns(g, id, day, table.view(), table_row, table_col, 2, 2, out);
    EXPECT_EQ(out, (std::vector<double>{0.2, 0.1, 0.4}));
    // 0.2 / 0.5 = 0.4, 0.1 / 0 is infinite, and 0.4 / -2 = -0.2.
    divide_by_weights(g, std::vector<double>{0.5, 0.0, -2.0}, out);
    EXPECT_DOUBLE_EQ(out[0], 0.4);
    EXPECT_TRUE(std::isinf(out[1]));
    EXPECT_DOUBLE_EQ(out[2], -0.2);
}

}  // namespace
}  // namespace kestrum::core

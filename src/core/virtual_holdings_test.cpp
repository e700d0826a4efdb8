#include "core/virtual_holdings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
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
    gather_returns(g, id, day, table.view(), table_row, table_col, 2, 2, out);
    EXPECT_EQ(out, (std::vector<double>{0.2, 0.1, 0.4}));
    divide_by_weights(g, std::vector<double>{0.5, 0.0, -2.0}, out);
    EXPECT_DOUBLE_EQ(out[0], 0.4);
    EXPECT_TRUE(std::isinf(out[1]));
    EXPECT_DOUBLE_EQ(out[2], -0.2);
}

}  // namespace
}  // namespace kestrum::core

namespace kestrum::core {
namespace {

TEST(VirtualHoldings, OrderedRowsSortByKeysStablyAndOnlyWhenNeeded) {
    const std::vector<std::int64_t> day{1, 0, 1, 0, 1}, id{0, 1, 0, 0, 2};
    const std::vector<std::span<const std::int64_t>> keys{day, id};
    const std::vector<std::size_t> n_ranks{2, 3};
    // Rows 0 and 2 tie on both keys and keep their order.
    EXPECT_EQ(ordered_rows(keys, n_ranks), (std::vector<std::size_t>{3, 1, 0, 2, 4}));

    const std::vector<std::int64_t> sorted_day{0, 0, 1, 1}, sorted_id{0, 0, 0, 2};
    const std::vector<std::span<const std::int64_t>> sorted{sorted_day, sorted_id};
    EXPECT_TRUE(ordered_rows(sorted, n_ranks).empty());
    EXPECT_THROW(ordered_rows(keys, std::vector<std::size_t>{2, 2}), std::exception);
}

TEST(VirtualHoldings, OrderedRowsMatchAStableSortOverManyRanks) {
    // Enough ranks that the combined key spans several radix digits.
    const std::size_t n = 5000;
    std::vector<std::int64_t> day(n), id(n), type(n);
    for (std::size_t row = 0; row < n; ++row) {
        day[row] = static_cast<std::int64_t>((row * 7919) % 300);
        id[row] = static_cast<std::int64_t>((row * 104729) % 4000);
        type[row] = static_cast<std::int64_t>(row % 3);
    }
    const std::vector<std::span<const std::int64_t>> keys{day, id, type};
    std::vector<std::size_t> expected(n);
    for (std::size_t row = 0; row < n; ++row) expected[row] = row;
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(day[a], id[a], type[a]) < std::tie(day[b], id[b], type[b]);
    });
    EXPECT_EQ(ordered_rows(keys, std::vector<std::size_t>{300, 4000, 3}), expected);
    // Ranks too many to pack into one number take the general sort, with the same answer.
    const std::size_t huge = std::size_t{1} << 40;
    EXPECT_EQ(ordered_rows(keys, std::vector<std::size_t>{huge, huge, 3}), expected);
}

}  // namespace
}  // namespace kestrum::core

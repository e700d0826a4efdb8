/*
 * Checks the grouping helpers on small inputs whose answers are worked out by hand, one function
 * per test. A NaN input stands for a missing term, and a missing result is tested with std::isnan
 * because NaN never compares equal. The last test checks ordered_rows against std::stable_sort on
 * generated keys.
 */
#include "core/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// Group 0 gets 0.5 x 0.02 = 0.01, since row 1's missing return drops its term. Group 2's only
// product is missing, so it sums to 0 and, having a row, keeps that 0. Group 3 gets 2.0 x 0.01 =
// 0.02, since row 4's missing weight drops its term. Groups 1 and 4 have no rows and become NaN.
TEST(Grouping, GroupSumsSkipMissingTermsAndCountRows) {
    const std::vector<double> w{0.5, 0.5, 1.0, 2.0, kMissing};
    const std::vector<double> r{0.02, kMissing, kMissing, 0.01, 0.3};
    const std::vector<std::int64_t> codes{0, 0, 2, 3, 3};
    GroupSums sums = group_sums(codes, w, r, 5);
    EXPECT_EQ(sums.weights, (std::vector<double>{1.0, 0.0, 1.0, 2.0, 0.0}));
    EXPECT_EQ(sums.rows, (std::vector<std::size_t>{2, 0, 1, 2, 0}));
    EXPECT_EQ(sums.products[1], 0.0);  // a group without rows sums to 0
    const std::vector<double> products = std::move(sums).products_or(kMissing);
    EXPECT_DOUBLE_EQ(products[0], 0.01);
    EXPECT_TRUE(std::isnan(products[1]));
    EXPECT_DOUBLE_EQ(products[2], 0.0);
    EXPECT_DOUBLE_EQ(products[3], 0.02);
    EXPECT_TRUE(std::isnan(products[4]));
}

// Row 1 has code -1, so its -0.4 and 0.5 reach no group. Group 2 is 0.0 x NaN, which is skipped,
// plus -0.1 x 0.03 = -0.003. Group 1 has no rows and becomes NaN.
TEST(Grouping, GroupSumsLeaveNegativeCodesOut) {
    const std::vector<std::int64_t> date{0, -1, 0, 2, 2};
    const std::vector<double> weight{0.6, -0.4, kMissing, 0.0, -0.1};
    const std::vector<double> returns{0.01, 0.5, 0.02, kMissing, 0.03};
    const auto stock = group_sums(date, weight, returns, 3).products_or(kMissing);
    EXPECT_DOUBLE_EQ(stock[0], 0.006);  // the NaN weight's product is skipped
    EXPECT_TRUE(std::isnan(stock[1]));
    EXPECT_DOUBLE_EQ(stock[2], -0.003);
}

// +inf and -inf of one group meet in NaN, which stays whatever the order of the rows.
TEST(Grouping, GroupSumsKeepNaNOnceInfinitiesMeet) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> orders{
        {kInf, -kInf, 0.5}, {0.5, kInf, -kInf}, {kInf, 0.5, -kInf}, {-kInf, kInf, 0.5}};
    const std::vector<double> r{1.0, 1.0, 1.0};
    const std::vector<std::int64_t> codes{0, 0, 0};
    // Each order puts +inf and -inf weights in the single group. Whether the 0.5 comes before or
    // after they meet, the sum stays NaN.
    for (const auto& w : orders) {
        EXPECT_TRUE(std::isnan(group_sums(codes, w, r, 1).products[0]));
    }
}

// Group 0 holds rows {2, 5} and group 1 holds rows {0, 3, 4}, so start is {0, 2, 5, 5}. Row 1 has
// code -1 and is dropped. Sorting by key puts row 5 (key 1) before row 2 (key 9), and orders rows
// 3, 0, 4 by keys 3, 7, 7 with the tie kept in row order.
TEST(Grouping, RowGroupsKeepRowOrderUntilSortedByKeyStably) {
    const std::vector<std::int64_t> codes{1, -1, 0, 1, 1, 0};
    RowGroups groups = group_rows(codes, 3);
    EXPECT_EQ(groups.start, (std::vector<std::size_t>{0, 2, 5, 5}));
    EXPECT_EQ(groups.rows, (std::vector<std::size_t>{2, 5, 0, 3, 4}));
    EXPECT_TRUE(groups.of(2).empty());
    sort_within_groups(groups, std::vector<std::int64_t>{7, 0, 9, 3, 7, 1});
    EXPECT_EQ(groups.rows, (std::vector<std::size_t>{5, 2, 3, 0, 4}));
}

TEST(Grouping, RemapAndUsedCodes) {
    const std::vector<std::int64_t> codes{2, 0, 2};
    EXPECT_EQ(used_codes(codes, 4), (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(remap(codes, std::vector<std::int64_t>{7, -1, 9, -1}), (std::vector<std::int64_t>{9, 7, 9}));
}

TEST(Grouping, ForwardFillStaysWithinEachGroup) {
    // Columns (records) alternate between groups 0 and 1; group 1 never has a value in row 0.
    Panel p(2, 5);
    // The checks below hold only if values are stored column by column: column 0 is {1.0, NaN},
    // column 1 {NaN, 0.0}, column 2 {NaN, 7.0}, column 3 {NaN, NaN} and column 4 {3.0, NaN}.
    p.values = {1.0, kMissing, kMissing, 0.0, kMissing, 7.0, kMissing, kMissing, 3.0, kMissing};
    const std::vector<std::int64_t> groups{0, 1, 0, 1, 0};
    forward_fill_by_group(p, groups, 2);
    EXPECT_EQ(p(0, 2), 1.0);
    EXPECT_TRUE(std::isnan(p(0, 1)));
    EXPECT_TRUE(std::isnan(p(0, 3)));
    EXPECT_EQ(p(0, 4), 3.0);
    EXPECT_TRUE(std::isnan(p(1, 0)));
    EXPECT_EQ(p(1, 3), 0.0);
    EXPECT_EQ(p(1, 4), 7.0);
}

TEST(Grouping, ForwardFillRowsStaysWithinEachGroup) {
    std::vector<std::int64_t> rows{-1, 4, -1, -1, 9, -1};
    const std::vector<std::int64_t> groups{0, 1, 0, 1, 0, 0};
    // Group 0 holds positions 0, 2, 4 and 5, with -1, -1, 9, -1, so only position 5 is filled.
    // Group 1's -1 at position 3 takes 4.
    forward_fill_rows(rows, groups, 2);
    EXPECT_EQ(rows, (std::vector<std::int64_t>{-1, 4, -1, 4, 9, 9}));
}

TEST(Grouping, FirstOccurrencesKeepOrderOfAppearance) {
    const std::vector<std::int64_t> keys{3, 1, 3, -1, 2, 1};
    EXPECT_EQ(first_occurrences(keys), (std::vector<std::size_t>{0, 1, 4}));
}

TEST(Grouping, MatchPairsFindsRowsByKeyNotPosition) {
    const std::vector<std::int64_t> dates{0, 0, 1}, ids{2, 0, 0};
    const std::vector<std::int64_t> qd{0, 0, 1, 1, -1}, qi{0, 2, 0, 2, 0};
    const KeyMatch match = match_pairs(dates, ids, qd, qi);
    EXPECT_FALSE(match.duplicate);
    // The table pairs are (0,2), (0,0) and (1,0) on rows 0, 1 and 2. The query (1,2) is absent,
    // and (-1,0) has a negative date, so both give -1.
    EXPECT_EQ(match.rows, (std::vector<std::int64_t>{1, 0, 2, -1, -1}));
    const std::vector<std::int64_t> twice{0, 0};
    const std::vector<std::int64_t> same{1, 1};
    EXPECT_TRUE(match_pairs(twice, same, qd, qi).duplicate);
}

TEST(Grouping, OrderedRowsSortByKeysStablyAndOnlyWhenNeeded) {
    const std::vector<std::int64_t> day{1, 0, 1, 0, 1}, id{0, 1, 0, 0, 2};
    const std::vector<std::span<const std::int64_t>> keys{day, id};
    // As (day, id), rows 0 to 4 are (1,0), (0,1), (1,0), (0,0) and (1,2).
    const std::vector<std::size_t> n_ranks{2, 3};
    // Rows 0 and 2 tie on both keys and keep their order.
    EXPECT_EQ(ordered_rows(keys, n_ranks), (std::vector<std::size_t>{3, 1, 0, 2, 4}));

    const std::vector<std::int64_t> sorted_day{0, 0, 1, 1}, sorted_id{0, 0, 0, 2};
    const std::vector<std::span<const std::int64_t>> sorted{sorted_day, sorted_id};
    EXPECT_TRUE(ordered_rows(sorted, n_ranks).empty());
    // id holds rank 2, which falls outside [0, 2).
    EXPECT_THROW(ordered_rows(keys, std::vector<std::size_t>{2, 2}), std::exception);
}

TEST(Grouping, OrderedRowsMatchAStableSortOverManyRanks) {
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

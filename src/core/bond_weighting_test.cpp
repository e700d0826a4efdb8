/*
 * Checks the weighting helpers on small hand-built tables: the compensated sum with NaN and
 * infinity, bucket weights and spread shares, zeroing versus skipping of missing products, linked
 * sums, first-appearance bucket numbering on both the dense and the hashed path, and one-hot rows.
 * Panels are built column-major with Panel::from_columns, so the flat expected vectors read column
 * by column.
 */
#include "core/bond_weighting.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CompensatedSum, SkipsMissingKeepsInfinityAndCompensates) {
    CompensatedSum s;
    EXPECT_EQ(s.value(), 0.0);
    s.add(kMissing);
    EXPECT_EQ(s.value(), 0.0);
    // The compensation carries the rounding lost at each step, so ten additions of 0.1 land
    // exactly on 1.0.
    for (int i = 0; i < 10; ++i) s.add(0.1);
    EXPECT_EQ(s.value(), 1.0);  // a plain running sum gives 0.9999999999999999
    s.add(kInf);
    // After inf the compensation would be NaN and is reset to 0, so this addition still leaves inf
    // instead of producing NaN.
    s.add(1.0);
    EXPECT_EQ(s.value(), kInf);
}

TEST(BucketTables, WeightsShareTheBucketSpread) {
    // Date 0: bonds of weights 0.3 and 0.1 in bucket 0 with spreads 0.01 and 0.03, a third bond in
    // bucket 1 without weight; date 1: a held bond with a bucket row but no spread return.
    const Panel exposures = Panel::from_columns(4, 2, {1, 1, 0, 1, 0, 0, 1, 0});
    const std::vector<std::int64_t> date{0, 0, 0, 1};
    const std::vector<std::int64_t> row{0, 1, 2, 3};
    const std::vector<double> weight{0.3, 0.1, kMissing, 0.2};
    const std::vector<double> spread{0.01, 0.03, 0.05, kMissing};
    const BucketTables t = bucket_tables(date, row, weight, spread, exposures.view(), 2);
    EXPECT_DOUBLE_EQ(t.weights(0, 0), 0.4);
    // The weights 0.3 and 0.1 sum to 0.4, which gives the two bonds shares of 0.75 and 0.25.
    EXPECT_DOUBLE_EQ(t.spread_returns(0, 0), 0.75 * 0.01 + 0.25 * 0.03);
    // Row 2's weight is missing, so bucket 1 gets nothing on date 0 and holds 0.
    EXPECT_EQ(t.weights(0, 1), 0.0);
    EXPECT_EQ(t.spread_returns(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(t.weights(1, 0), 0.2);
    // The spread on date 1 is missing, so the bucket carries weight 0.2 but a spread return of 0.
    EXPECT_EQ(t.spread_returns(1, 0), 0.0);
}

TEST(WeightedRows, MissingProductsAreZeroOrSkipped) {
    const Panel values = Panel::from_columns(2, 2, {1.0, kMissing, 2.0, 4.0});
    const std::vector<std::int64_t> row{0, 1, -1};
    const std::vector<double> weight{0.5, 0.5, 0.5};
    const Panel w = weighted_rows(row, weight, values.view());
    // Column 0: 1.0 * 0.5, then NaN and the unmatched row become 0. Column 1: 2.0 * 0.5, 4.0 *
    // 0.5, then 0.
    EXPECT_EQ(w.values, (std::vector<double>{0.5, 0.0, 0.0, 1.0, 2.0, 0.0}));
    const std::vector<std::int64_t> date{1, 1, 0};
    const Panel s = weighted_date_sums(date, row, weight, values.view(), 2);
    // Date 1 gathers rows 0 and 1: in column 0, 0.5 plus a skipped NaN; in column 1, 1 + 2 = 3.
    // Date 0 has only the unmatched row, so it sums to 0.
    EXPECT_EQ(s.values, (std::vector<double>{0.0, 0.5, 0.0, 3.0}));
}

TEST(LinkedSums, SumsCoefficientTimesValuePerGroup) {
    const Panel values = Panel::from_columns(3, 1, {1.0, 2.0, 4.0});
    const std::vector<std::int64_t> group{0, 0, 1}, link{0, 1, -1};
    const std::vector<double> coefficients{1.5, 0.5};
    const Panel p = linked_sums(group, link, coefficients, values.view(), 2);
    // The second group's only row has link -1, so that group stays 0.
    EXPECT_EQ(p.values, (std::vector<double>{2.5, 0.0}));
}

TEST(LinkedSums, RowsOfNoGroupAreLeftOut) {
    const Panel values = Panel::from_columns(2, 1, {1.0, 2.0});
    const std::vector<std::int64_t> group{-1, 0}, link{0, 0};
    const std::vector<double> coefficients{3.0};
    // Only the second row counts: 2.0 * 3.0 = 6.0.
    EXPECT_EQ(linked_sums(group, link, coefficients, values.view(), 1).values, (std::vector<double>{6.0}));
}

TEST(BucketCodes, NumbersPairsInOrderOfFirstAppearance) {
    const std::vector<std::int64_t> sector{2, 0, 2, 0, 1}, rating{1, 1, 1, 0, 1};
    const BucketCodes codes = bucket_codes(sector, rating, 3, 2);
    // The pairs (2,1), (0,1), (2,1), (0,0) and (1,1) get codes 0, 1, 0, 2 and 3 in order of first
    // appearance.
    EXPECT_EQ(codes.bucket, (std::vector<std::int64_t>{0, 1, 0, 2, 3}));
    EXPECT_EQ(codes.first_row, (std::vector<std::size_t>{0, 1, 3, 4}));
    // So many sectors and ratings that their pairs are hashed: the same numbering.
    const BucketCodes hashed = bucket_codes(sector, rating, std::size_t{1} << 20, std::size_t{1} << 20);
    EXPECT_EQ(hashed.bucket, codes.bucket);
    EXPECT_EQ(hashed.first_row, codes.first_row);
    // Sector code 2 is out of range for 2 sectors.
    EXPECT_THROW(bucket_codes(sector, rating, 2, 2), std::exception);
}

TEST(OneHot, OneInTheRowsOwnBucket) {
    const std::vector<std::int64_t> codes{1, 0, 1};
    const Panel panel = one_hot(codes, 3);
    // Three rows by three buckets, column-major: bucket 0 is {0, 1, 0}, bucket 1 is {1, 0, 1} and
    // bucket 2 is empty.
    EXPECT_EQ(panel.values, (std::vector<double>{0, 1, 0, 1, 0, 1, 0, 0, 0}));
    EXPECT_THROW(one_hot(std::vector<std::int64_t>{-1}, 3), std::exception);
}

}  // namespace
}  // namespace kestrum::core

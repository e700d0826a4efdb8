#include "core/classification.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Classification, LabelSumsSkipMissingReturnsButKeepTheirWeight) {
    // Two dates, two labels; the third holding has no return, the fourth no label.
    const std::vector<std::int64_t> dates{0, 0, 0, 1, 1};
    const std::vector<std::int64_t> labels{0, 1, 0, -1, 1};
    const std::vector<double> w{0.2, 0.3, 0.1, 0.4, 0.5};
    const std::vector<double> r{0.01, 0.02, kMissing, 0.05, -0.01};
    const WeightedSums sums = label_sums(dates, labels, w, r, 2, 2);
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.3);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 0), 0.2 * 0.01);
    EXPECT_DOUBLE_EQ(sums.weight(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(sums.weight(1, 0), 0.0);
    const Panel average = weighted_average(sums);
    EXPECT_DOUBLE_EQ(average(0, 0), 0.002 / 0.3);
    EXPECT_DOUBLE_EQ(average(0, 1), 0.02);
    EXPECT_TRUE(std::isnan(average(1, 0)));  // 0 / 0
}

TEST(Classification, OffsettingWeightsGiveInfiniteOrMissingAverage) {
    const std::vector<std::int64_t> dates{0, 0, 1, 1}, labels{0, 0, 0, 0};
    const std::vector<double> w{0.5, -0.5, 0.5, -0.5}, r{0.02, 0.01, 0.01, 0.01};
    const Panel average = weighted_average(label_sums(dates, labels, w, r, 2, 1));
    EXPECT_EQ(average(0, 0), kInf);
    EXPECT_TRUE(std::isnan(average(1, 0)));
}

TEST(Classification, ExposureSumsUseMultipliersThroughRowIndirection) {
    // Exposure columns (one per table row): 0 -> label 0, 1 -> both labels at half.
    Panel exposure(2, 2);
    exposure.values = {1.0, 0.0, 0.5, 0.5};
    const std::vector<std::int64_t> dates{0, 0, 0}, rows{0, 1, -1};
    const std::vector<double> w{0.2, 0.4, 0.9}, r{0.1, 0.2, 0.3};
    const WeightedSums sums = exposure_sums(dates, rows, exposure.view(), w, r, 1);
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.2 + 0.2);
    EXPECT_DOUBLE_EQ(sums.weight(0, 1), 0.2);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 1), 0.5 * 0.4 * 0.2);
}

TEST(Classification, ExposureSumsSkipMissingMemberships) {
    Panel exposure(1, 2);
    exposure.values = {kMissing, 1.0};
    const std::vector<std::int64_t> dates{0, 0};
    const std::vector<double> w{0.3, 0.2}, r{0.01, 0.02};
    const WeightedSums sums = exposure_sums(dates, {}, exposure.view(), w, r, 1);
    EXPECT_DOUBLE_EQ(sums.weight(0, 0), 0.2);
    EXPECT_DOUBLE_EQ(sums.weighted_return(0, 0), 0.004);
}

TEST(Classification, MergeIsTheWeightAverageAndMissingSidesStandAlone) {
    std::vector<double> w{0.5, 0.2, kMissing, kMissing}, r{0.01, 0.03, kMissing, kMissing};
    const std::vector<double> w2{0.1, kMissing, 0.4, kMissing}, r2{0.02, kMissing, -0.01, kMissing};
    merge_weighted(w, r, w2, r2);
    EXPECT_DOUBLE_EQ(w[0], 0.6);
    EXPECT_DOUBLE_EQ(r[0], (0.005 + 0.002) / 0.6);
    EXPECT_DOUBLE_EQ(w[1], 0.2);
    EXPECT_NEAR(r[1], 0.03, 1e-17);
    EXPECT_DOUBLE_EQ(r[2], -0.01);
    EXPECT_EQ(w[3], 0.0);
    EXPECT_TRUE(std::isnan(r[3]));
}

TEST(Classification, GatherRowsRepeatsAndFills) {
    Panel source(2, 1);
    source.values = {1.0, 2.0};
    const std::vector<std::int64_t> rows{1, -1, 1, 0};
    const Panel out = gather_rows(source.view(), rows, kMissing);
    EXPECT_EQ(out(0, 0), 2.0);
    EXPECT_TRUE(std::isnan(out(1, 0)));
    EXPECT_EQ(out(2, 0), 2.0);
    EXPECT_EQ(out(3, 0), 1.0);
}

TEST(Classification, GatherColumnsRepeatsAndFills) {
    Panel source(2, 2);
    source.values = {1.0, 2.0, 3.0, 4.0};
    const std::vector<std::int64_t> columns{1, -1, 0};
    const Panel out = gather_columns(source.view(), columns, kMissing);
    EXPECT_EQ(out(0, 0), 3.0);
    EXPECT_EQ(out(1, 0), 4.0);
    EXPECT_TRUE(std::isnan(out(1, 1)));
    EXPECT_EQ(out(1, 2), 2.0);
}

TEST(Classification, ForwardFillStaysWithinEachGroup) {
    // Columns (records) alternate between groups 0 and 1; group 1 never has a value in row 0.
    Panel p(2, 5);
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

TEST(Classification, ForwardFillRowsStaysWithinEachGroup) {
    std::vector<std::int64_t> rows{-1, 4, -1, -1, 9, -1};
    const std::vector<std::int64_t> groups{0, 1, 0, 1, 0, 0};
    forward_fill_rows(rows, groups, 2);
    EXPECT_EQ(rows, (std::vector<std::int64_t>{-1, 4, -1, 4, 9, 9}));
}

TEST(Classification, FirstOccurrencesKeepOrderOfAppearance) {
    const std::vector<std::int64_t> keys{3, 1, 3, -1, 2, 1};
    EXPECT_EQ(first_occurrences(keys), (std::vector<std::size_t>{0, 1, 4}));
}

TEST(Classification, MatchPairsFindsRowsByKeyNotPosition) {
    const std::vector<std::int64_t> dates{0, 0, 1}, ids{2, 0, 0};
    const std::vector<std::int64_t> qd{0, 0, 1, 1, -1}, qi{0, 2, 0, 2, 0};
    const KeyMatch match = match_pairs(dates, ids, qd, qi);
    EXPECT_FALSE(match.duplicate);
    EXPECT_EQ(match.rows, (std::vector<std::int64_t>{1, 0, 2, -1, -1}));
    const std::vector<std::int64_t> twice{0, 0};
    const std::vector<std::int64_t> same{1, 1};
    EXPECT_TRUE(match_pairs(twice, same, qd, qi).duplicate);
}

}  // namespace
}  // namespace kestrum::core

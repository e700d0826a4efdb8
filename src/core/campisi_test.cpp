#include "core/campisi.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/credit_score.hpp"
#include "core/panel.hpp"

namespace kestrum::core {
namespace {

TEST(CampisiValuation, ChangesAgainstPreviousRecordOfSameBond) {
    // Two bonds interleaved; bond 0 pays a coupon on its third record (accrual 2.9 -> 0.1).
    const std::vector<std::int64_t> groups{0, 1, 0, 1, 0};
    const auto previous = previous_in_group(groups, 2);
    EXPECT_EQ(previous, (std::vector<std::int64_t>{-1, -1, 0, 1, 2}));
    const std::vector<double> ytm{0.03, 0.04, 0.031, kMissing, 0.029};
    const std::vector<double> md{2.0, 3.0, 2.1, 3.1, 2.2};
    const std::vector<double> dirty{101.0, 99.0, 101.5, 99.5, 99.0};
    const std::vector<double> accrued{2.8, 1.0, 2.9, 1.1, 0.1};
    const ValuationChanges c = valuation_changes(previous, ytm, md, dirty, accrued);
    EXPECT_TRUE(std::isnan(c.accrued_interest_change[0]) && std::isnan(c.delta_ytm[1]));
    EXPECT_TRUE(std::isnan(c.previous_dirty_price[0]) && std::isnan(c.previous_modified_duration[1]));
    EXPECT_DOUBLE_EQ(c.accrued_interest_change[2], 2.9 - 2.8);
    EXPECT_EQ(c.accrued_interest_change[4], 0.1);  // the day's accrual, not -2.8
    EXPECT_DOUBLE_EQ(c.delta_ytm[4], 0.029 - 0.031);
    EXPECT_TRUE(std::isnan(c.delta_ytm[3]));
    EXPECT_EQ(c.previous_dirty_price[4], 101.5);
    EXPECT_EQ(c.previous_modified_duration[3], 3.0);
}

// One bond's ratings by date, as labels ("" for missing), completed and tested for a downgrade.
struct RatingCase {
    std::vector<std::string> ratings;
    std::vector<std::string> completed;
    bool downgraded;
};

class CampisiRatings : public testing::TestWithParam<RatingCase> {};

TEST_P(CampisiRatings, CompletionAndDowngrade) {
    const RatingCase& c = GetParam();
    std::vector<std::string> labels;
    std::vector<std::int64_t> codes;
    for (const auto& r : c.ratings) {
        if (r.empty()) {
            codes.push_back(-1);
            continue;
        }
        auto found = std::find(labels.begin(), labels.end(), r);
        if (found == labels.end()) found = labels.insert(labels.end(), r);
        codes.push_back(found - labels.begin());
    }
    std::vector<std::int64_t> scores;
    for (const auto& label : labels) scores.push_back(credit_sector_score(label));
    // Records arrive newest first: completion follows the dates, not the record order.
    const std::size_t n = codes.size();
    std::vector<std::int64_t> groups(n, 0), dates(n), rev_codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        dates[i] = static_cast<std::int64_t>(n - i);
        rev_codes[i] = codes[n - 1 - i];
    }
    const std::vector<char> candidate{1};
    const CompletedRatings done = complete_ratings(groups, 1, dates, rev_codes, candidate);
    ASSERT_TRUE(done.completed[0]);
    std::vector<std::string> got(n);
    for (std::size_t i = 0; i < n; ++i) got[n - 1 - i] = labels[static_cast<std::size_t>(done.ratings[i])];
    EXPECT_EQ(got, c.completed);
    EXPECT_EQ(downgraded_groups(groups, 1, dates, done, scores)[0], c.downgraded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CampisiRatings,
    testing::Values(RatingCase{{"", "AA", "", "AA-"}, {"AA", "AA", "AA", "AA-"}, true},
                    RatingCase{{"AAA", "AAA", "AA+"}, {"AAA", "AAA", "AA+"}, true},
                    RatingCase{{"AA", "AA+"}, {"AA", "AA+"}, false},
                    RatingCase{{"AA", "", "AA"}, {"AA", "AA", "AA"}, false},
                    // No credit rating to fall from: a later rating is no downgrade.
                    RatingCase{{"无评级", "AA"}, {"无评级", "AA"}, false},
                    RatingCase{{"other", "", "A"}, {"other", "other", "A"}, false},
                    RatingCase{{"AA", "无评级"}, {"AA", "无评级"}, true}));

TEST(CampisiRatings, OnlyCandidatesWithAKnownRatingAreCompleted) {
    // Group 0 is no candidate, group 1 has no rating at all, group 2 is completed.
    const std::vector<std::int64_t> groups{0, 0, 1, 1, 2, 2};
    const std::vector<std::int64_t> dates{1, 2, 1, 2, 1, 2};
    const std::vector<std::int64_t> ratings{-1, 0, -1, -1, -1, 1};
    const std::vector<char> candidates{0, 1, 1};
    const CompletedRatings done = complete_ratings(groups, 3, dates, ratings, candidates);
    EXPECT_EQ(done.ratings, (std::vector<std::int64_t>{-1, 0, -1, -1, 1, 1}));
    EXPECT_EQ(done.completed, (std::vector<char>{0, 0, 1}));
    const std::vector<std::int64_t> scores{credit_sector_score("AA"), credit_sector_score("A")};
    EXPECT_EQ(downgraded_groups(groups, 3, dates, done, scores), (std::vector<char>{0, 0, 0}));
}

TEST(CampisiTerms, IncomeTermsDropFirstDateAndFillMissing) {
    // Dates x 1 bond; the first date is only the base of the changes.
    const Panel stat = Panel::from_columns(4, 1, {9.0, 0.0003, kMissing, 0.0003});
    const Panel accrued = Panel::from_columns(4, 1, {9.0, 0.01, 0.01, 0.0});
    const Panel dirty = Panel::from_columns(4, 1, {9.0, 100.0, 0.0, 0.0});
    const IncomeTerms t = income_terms(stat.view(), accrued.view(), dirty.view());
    ASSERT_EQ(t.income.rows, 3u);
    EXPECT_EQ(t.income(0, 0), 0.0003);
    EXPECT_EQ(t.coupon(0, 0), 0.01 / 100.0);
    EXPECT_EQ(t.premium_discount(0, 0), 0.0003 - 0.01 / 100.0);
    EXPECT_EQ(t.income(1, 0), 0.0);
    EXPECT_TRUE(std::isinf(t.coupon(1, 0)));       // accrual over a zero price stays infinite
    EXPECT_EQ(t.premium_discount(1, 0), -t.coupon(1, 0));
    EXPECT_EQ(t.coupon(2, 0), 0.0);                // 0 / 0
}

TEST(CampisiTerms, PriceEffectsOfWorkedExample) {
    // Duration 2.0, treasury change 0.002, curve shift 0.001, ytm change 0.005; second bond has no
    // previous duration.
    const Panel md = Panel::from_columns(1, 2, {2.0, kMissing});
    const Panel dr = Panel::from_columns(1, 2, {0.002, 0.002});
    const Panel dy = Panel::from_columns(1, 2, {0.005, 0.005});
    const std::vector<double> shift{0.001};
    const Panel curve = price_effect(md.view(), dr.view());
    const Panel parallel = shift_effect(md.view(), shift);
    const Panel twist = filled_difference(curve.view(), parallel.view());
    const Panel spread_change = difference(dy.view(), dr.view());
    const Panel spread = price_effect(md.view(), spread_change.view());
    EXPECT_DOUBLE_EQ(curve(0, 0), -0.004);
    EXPECT_DOUBLE_EQ(parallel(0, 0), -0.002);
    EXPECT_DOUBLE_EQ(twist(0, 0), -0.002);
    EXPECT_DOUBLE_EQ(spread(0, 0), -0.006);
    EXPECT_DOUBLE_EQ(curve(0, 0) + spread(0, 0), -2.0 * 0.005);
    for (const Panel* p : {&curve, &parallel, &twist, &spread}) EXPECT_EQ((*p)(0, 1), 0.0);
}

TEST(CampisiBuckets, WeightsSumAndReturnsAverageWithinBucket) {
    // One date, four bonds: two in bucket 0 (0.3 and 0.1), a zero-weight bond alone in bucket 1,
    // a bond with a missing weight in bucket 2, and bucket 3 carried by nobody.
    const Panel w = Panel::from_columns(1, 4, {0.3, 0.1, 0.0, kMissing});
    const std::vector<std::int64_t> labels{0, 0, 1, 2};
    const Panel spread = Panel::from_columns(1, 4, {0.002, 0.006, 0.01, 0.01});
    const Panel md = Panel::from_columns(1, 4, {2.0, kMissing, 3.0, 3.0});
    const Buckets b = bucket_accumulation(w.view(), labels, 4, spread.view(), md.view());
    EXPECT_DOUBLE_EQ(b.weight(0, 0), 0.4);
    EXPECT_DOUBLE_EQ(b.spread_return(0, 0), 0.003);
    EXPECT_DOUBLE_EQ(b.modified_duration(0, 0), 0.3 / 0.4 * 2.0);  // missing duration adds nothing
    for (std::size_t k : {1u, 2u, 3u}) {
        EXPECT_EQ(b.weight(0, k), 0.0);
        EXPECT_EQ(b.spread_return(0, k), 0.0);
        EXPECT_EQ(b.modified_duration(0, k), 0.0);
    }
    EXPECT_EQ(b.present, (std::vector<char>{1, 1, 1, 0}));
}

TEST(CampisiBuckets, CancellingWeightsGiveInfiniteRenormalisation) {
    const Panel w = Panel::from_columns(1, 2, {0.2, -0.2});
    const std::vector<std::int64_t> labels{0, 0};
    const Panel spread = Panel::from_columns(1, 2, {0.001, 0.002});
    const Buckets b = bucket_accumulation(w.view(), labels, 1, spread.view(), spread.view());
    EXPECT_FALSE(std::isfinite(b.spread_return(0, 0)));
}

TEST(CampisiTerms, OrderedWeightedSumsFollowTheColumnOrderAndSkipMissing) {
    // Output rows read (weight 1, term 0), (weight 0, term 1) and nothing. Row 0 of the weights has
    // a missing weight, which drops its product only.
    const Panel w = Panel::from_columns(2, 3, {kMissing, 1.0, 2.0, 1.0, 3.0, 1.0});
    const Panel x = Panel::from_columns(2, 3, {1e16, 4.0, 1.0, 5.0, 1.0, 6.0});
    const std::vector<std::int64_t> weight_row{1, 0, -1}, term_row{0, 1, 1};
    // Adding 1 to 1e16 rounds back to 1e16; adding the ones first keeps them.
    const std::vector<std::int64_t> large_first{0, 1, 2}, large_last{1, 2, 0};
    EXPECT_EQ(ordered_weighted_sums(w.view(), x.view(), weight_row, term_row, large_first),
              (std::vector<double>{1e16, 2.0 * 5.0 + 3.0 * 6.0, 0.0}));
    EXPECT_EQ(ordered_weighted_sums(w.view(), x.view(), weight_row, term_row, large_last)[0], 1e16 + 2.0);
    EXPECT_THROW(ordered_weighted_sums(w.view(), x.view(), weight_row, term_row, std::vector<std::int64_t>{3}),
                 std::exception);
}

}  // namespace
}  // namespace kestrum::core

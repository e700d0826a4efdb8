#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// For each record, the position of the previous record of the same group in record order, -1 for
// a group's first record. Groups are codes in [0, n_groups).
std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> groups, std::size_t n_groups);

// Day-over-day quantities of a bond's valuations, each record measured against its previous record
// (`previous` from previous_in_group); missing on a bond's first record. A fall of the accrued
// interest means a coupon was paid and the accrual restarted, so the day earned the new accrual.
struct ValuationChanges {
    std::vector<double> accrued_interest_change;
    std::vector<double> delta_ytm;
    std::vector<double> previous_dirty_price;
    std::vector<double> previous_modified_duration;
};
ValuationChanges valuation_changes(std::span<const std::int64_t> previous, std::span<const double> ytm,
                                   std::span<const double> modified_duration,
                                   std::span<const double> dirty_price,
                                   std::span<const double> accrued_interest);

// Ratings of the groups flagged in `candidates` that carry at least one rating (code >= 0): each
// missing rating takes the last earlier one by date, and ratings before the first known one take
// that first one. `completed` flags those groups; records of other groups keep their code.
struct CompletedRatings {
    std::vector<std::int64_t> ratings;
    std::vector<char> completed;
};
CompletedRatings complete_ratings(std::span<const std::int64_t> groups, std::size_t n_groups,
                                  std::span<const std::int64_t> dates,
                                  std::span<const std::int64_t> ratings,
                                  std::span<const char> candidates);

// Completed groups downgraded during the window: the earliest rating by date scores above 0 and a
// later rating scores below it. A first score of 0 or below is no credit rating ("无评级",
// "other"), so nothing after it counts as a fall. `scores` is indexed by rating code.
std::vector<char> downgraded_groups(std::span<const std::int64_t> groups, std::size_t n_groups,
                                    std::span<const std::int64_t> dates,
                                    const CompletedRatings& completed,
                                    std::span<const std::int64_t> scores);

// The income terms of the dates after the first of dates-by-bonds panels: income is the carry of
// the yield, coupon the accrual earned over the previous dirty price, premium/discount their
// difference. Missing values count 0; a zero price with accrual earned stays infinite.
struct IncomeTerms {
    Panel income;
    Panel coupon;
    Panel premium_discount;
};
IncomeTerms income_terms(PanelView static_return, PanelView accrued_interest_change,
                         PanelView previous_dirty_price);

// First-order price effect -(duration x yield change) per cell, 0 where either is missing.
Panel price_effect(PanelView previous_modified_duration, PanelView yield_change);
// The same for a yield change common to every bond of a date (the curve's average shift).
Panel shift_effect(PanelView previous_modified_duration, std::span<const double> shift);
// Cell by cell a - b, 0 where either is missing (the twist: curve effect less its shift).
Panel filled_difference(PanelView a, PanelView b);
// Cell by cell a - b, missing where either is (the spread change: ytm change less treasury change).
Panel difference(PanelView a, PanelView b);

// Spread buckets of a day's holdings: per date and bucket, the bucket's weight (plain sum) and the
// spread return and modified duration averaged with the weights renormalised within the bucket.
// Every panel is dates by bonds on the same axes; `labels` gives the bucket code of each cell in
// the same column-major layout (-1: in no bucket). A bucket absent on a date holds 0 there, and
// `present` flags the buckets that some bond carries on some date.
struct Buckets {
    Panel weight;
    Panel spread_return;
    Panel modified_duration;
    std::vector<char> present;
};
Buckets bucket_accumulation(PanelView weights, std::span<const std::int64_t> labels, std::size_t n_labels,
                            PanelView spread_return, PanelView modified_duration);

// For each output row, the sum of weight x term over `columns` in that order (the order decides
// the rounding), products with a missing side left out. `weight_row` and `term_row` give the row
// of each panel that an output row reads (-1: none, the row sums to 0); both panels share columns.
std::vector<double> ordered_weighted_sums(PanelView weights, PanelView terms,
                                          std::span<const std::int64_t> weight_row,
                                          std::span<const std::int64_t> term_row,
                                          std::span<const std::int64_t> columns);

}  // namespace kestrum::core

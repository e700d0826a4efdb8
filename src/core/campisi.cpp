/*
 * Builds pieces of a bond return attribution from per-bond daily records and dates-by-bonds
 * panels. previous_in_group links each record to the earlier record of the same bond, and
 * valuation_changes uses those links to measure day-over-day changes. complete_ratings fills
 * ratings forward per bond before downgraded_groups compares a bond's earliest score with its
 * later ones. The panel functions turn accruals, durations and yield changes into income, price
 * and shift effects and into bucket averages; ordered_weighted_sums then weights chosen term
 * columns row by row.
 */
#include "core/campisi.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> groups, std::size_t n_groups) {
    require_codes("groups", groups, n_groups);
    // Holds the latest record position of each group, -1 until the group is first seen.
    std::vector<std::int64_t> last(n_groups, -1);
    std::vector<std::int64_t> previous(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::int64_t& seen = last[static_cast<std::size_t>(groups[i])];
        // The old value is read before the update, so each record gets the one before it; groups
        // {3, 1, 3} give {-1, -1, 0}.
        previous[i] = seen;
        seen = static_cast<std::int64_t>(i);
    }
    return previous;
}

ValuationChanges valuation_changes(std::span<const std::int64_t> previous, std::span<const double> ytm,
                                   std::span<const double> modified_duration,
                                   std::span<const double> dirty_price,
                                   std::span<const double> accrued_interest) {
    const std::size_t n = previous.size();
    // Each previous must be a record position in [0, n) or -1.
    require_codes_or_none("previous", previous, n);
    require_length("ytm", ytm.size(), n);
    require_length("modified_duration", modified_duration.size(), n);
    require_length("dirty_price", dirty_price.size(), n);
    require_length("accrued_interest", accrued_interest.size(), n);
    // Every output starts missing, and a group's first record keeps that state because the loop
    // skips it.
    ValuationChanges changes{std::vector<double>(n, kMissing), std::vector<double>(n, kMissing),
                             std::vector<double>(n, kMissing), std::vector<double>(n, kMissing)};
    for (std::size_t i = 0; i < n; ++i) {
        if (previous[i] < 0) continue;
        const auto p = static_cast<std::size_t>(previous[i]);
        const double accrued = accrued_interest[i] - accrued_interest[p];
        // For example, accrued interest of 0.2 after 1.9 gives -1.7; the fall means a coupon was
        // paid, so the day earned the new 0.2.
        changes.accrued_interest_change[i] = accrued < 0.0 ? accrued_interest[i] : accrued;
        changes.delta_ytm[i] = ytm[i] - ytm[p];
        changes.previous_dirty_price[i] = dirty_price[p];
        changes.previous_modified_duration[i] = modified_duration[p];
    }
    return changes;
}

CompletedRatings complete_ratings(std::span<const std::int64_t> groups, std::size_t n_groups,
                                  std::span<const std::int64_t> dates,
                                  std::span<const std::int64_t> ratings,
                                  std::span<const char> candidates) {
    require_codes("groups", groups, n_groups);
    require_length("dates", dates.size(), groups.size());
    require_length("ratings", ratings.size(), groups.size());
    require_length("candidates", candidates.size(), n_groups);
    // The ratings are copied in full, so records of non-candidate or never-rated groups keep their
    // original codes.
    CompletedRatings out{std::vector<std::int64_t>(ratings.begin(), ratings.end()),
                         std::vector<char>(n_groups, 0)};
    RowGroups grouped = group_rows(groups, n_groups);
    // After this, grouped.of(g) lists the records of group g in the order they are walked below.
    sort_within_groups(grouped, dates);
    for (std::size_t g = 0; g < n_groups; ++g) {
        if (!candidates[g]) continue;
        const std::span<const std::size_t> records = grouped.of(g);
        const auto known = std::find_if(records.begin(), records.end(),
                                        [&](std::size_t i) { return ratings[i] >= 0; });
        if (known == records.end()) continue;
        out.completed[g] = 1;
        // Starting from the first known rating back-fills the records before it; ratings {-1, 4,
        // -1, 2} become {4, 4, 4, 2}.
        std::int64_t last = ratings[*known];
        for (const std::size_t i : records) {
            if (ratings[i] >= 0) last = ratings[i];
            out.ratings[i] = last;
        }
    }
    return out;
}

std::vector<char> downgraded_groups(std::span<const std::int64_t> groups, std::size_t n_groups,
                                    std::span<const std::int64_t> dates,
                                    const CompletedRatings& completed,
                                    std::span<const std::int64_t> scores) {
    require_codes("groups", groups, n_groups);
    require_length("dates", dates.size(), groups.size());
    require_length("completed ratings", completed.ratings.size(), groups.size());
    require_length("completed groups", completed.completed.size(), n_groups);
    // Only the ratings of completed groups must index scores; other groups may still hold -1.
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (completed.completed[static_cast<std::size_t>(groups[i])])
            require_code("completed ratings", completed.ratings[i], scores.size());
    // kNone marks a group with no record seen yet.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> earliest(n_groups, kNone);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto g = static_cast<std::size_t>(groups[i]);
        // The strict < keeps the first record met among records that share the earliest date.
        if (completed.completed[g] && (earliest[g] == kNone || dates[i] < dates[earliest[g]])) earliest[g] = i;
    }
    std::vector<char> downgraded(n_groups, 0);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto g = static_cast<std::size_t>(groups[i]);
        if (!completed.completed[g]) continue;
        const std::int64_t first = scores[static_cast<std::size_t>(completed.ratings[earliest[g]])];
        const std::int64_t score = scores[static_cast<std::size_t>(completed.ratings[i])];
        // Once set, the flag is not cleared by a later rise. First score 5 and later score 3 set
        // it, but a first score of 0 never does.
        if (first > 0 && score < first) downgraded[g] = 1;
    }
    return downgraded;
}

IncomeTerms income_terms(PanelView static_return, PanelView accrued_interest_change,
                         PanelView previous_dirty_price) {
    require_shape("accrued_interest_change", accrued_interest_change, static_return.rows, static_return.cols);
    require_shape("previous_dirty_price", previous_dirty_price, static_return.rows, static_return.cols);
    // The first date has nothing before it, so row t reads input row t + 1; an empty panel gives 0
    // rows instead of an unsigned 0 - 1.
    const std::size_t rows = static_return.rows == 0 ? 0 : static_return.rows - 1;
    const std::size_t cols = static_return.cols;
    IncomeTerms terms{Panel(rows, cols), Panel(rows, cols), Panel(rows, cols)};
    for (std::size_t b = 0; b < cols; ++b) {
        for (std::size_t t = 0; t < rows; ++t) {
            const double income = zero_if_missing(static_return(t + 1, b));
            // The division comes before zeroing, so 0/0 becomes 0 while a nonzero accrual over a
            // zero price stays infinite.
            const double coupon = zero_if_missing(accrued_interest_change(t + 1, b) / previous_dirty_price(t + 1, b));
            terms.income(t, b) = income;
            terms.coupon(t, b) = coupon;
            // The difference is taken from the zeroed values, not from the raw inputs.
            terms.premium_discount(t, b) = income - coupon;
        }
    }
    return terms;
}

Panel price_effect(PanelView previous_modified_duration, PanelView yield_change) {
    require_shape("yield_change", yield_change, previous_modified_duration.rows, previous_modified_duration.cols);
    Panel out(previous_modified_duration.rows, previous_modified_duration.cols);
    for (std::size_t i = 0; i < out.values.size(); ++i)
        out.values[i] = -zero_if_missing(previous_modified_duration.data[i] * yield_change.data[i]);
    return out;
}

Panel shift_effect(PanelView previous_modified_duration, std::span<const double> shift) {
    require_length("shift", shift.size(), previous_modified_duration.rows);
    Panel out(previous_modified_duration.rows, previous_modified_duration.cols);
    for (std::size_t b = 0; b < out.cols; ++b) {
        for (std::size_t t = 0; t < out.rows; ++t)
            out(t, b) = -zero_if_missing(previous_modified_duration(t, b) * shift[t]);
    }
    return out;
}

Panel filled_difference(PanelView a, PanelView b) {
    require_shape("b", b, a.rows, a.cols);
    Panel out(a.rows, a.cols);
    // Missing inputs here give 0, whereas difference below keeps NaN.
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = zero_if_missing(a.data[i] - b.data[i]);
    return out;
}

Panel difference(PanelView a, PanelView b) {
    require_shape("b", b, a.rows, a.cols);
    Panel out(a.rows, a.cols);
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.data[i] - b.data[i];
    return out;
}

Buckets bucket_accumulation(PanelView weights, std::span<const std::int64_t> labels, std::size_t n_labels,
                            PanelView spread_return, PanelView modified_duration) {
    const std::size_t rows = weights.rows, cols = weights.cols;
    // Every cell of the panels needs a label, in the same column-major order as the panels' data.
    require_length("labels", labels.size(), rows * cols);
    require_codes_or_none("labels", labels, n_labels);
    require_shape("spread_return", spread_return, rows, cols);
    require_shape("modified_duration", modified_duration, rows, cols);
    // Bond by bond down the dates, the panels' own order; a slot is a bucket's cell of the
    // dates-by-buckets panels.
    const auto cells = [&](auto visit) {
        for (std::size_t b = 0; b < cols; ++b) {
            for (std::size_t t = 0; t < rows; ++t) {
                const std::size_t i = b * rows + t;
                if (labels[i] < 0) continue;
                visit(static_cast<std::size_t>(labels[i]) * rows + t, weights.data[i],
                      std::array{spread_return.data[i], modified_duration.data[i]});
            }
        }
    };
    // This uses PlainSum, not the CompensatedSum used for the bond tables.
    BucketSums<2> sums = bucket_sums<PlainSum, 2>(rows * n_labels, cells);
    std::vector<char> present(n_labels, 0);
    // present depends only on the labels, so a bucket counts as present even if all its weights
    // are zero or missing.
    for (const std::int64_t label : labels)
        if (label >= 0) present[static_cast<std::size_t>(label)] = 1;
    return {Panel::from_columns(rows, n_labels, std::move(sums.weights)),
            Panel::from_columns(rows, n_labels, std::move(sums.averages[0])),
            Panel::from_columns(rows, n_labels, std::move(sums.averages[1])), std::move(present)};
}

std::vector<double> ordered_weighted_sums(PanelView weights, PanelView terms,
                                          std::span<const std::int64_t> weight_row,
                                          std::span<const std::int64_t> term_row,
                                          std::span<const std::int64_t> columns) {
    require_length("term_row", term_row.size(), weight_row.size());
    require_length("terms", terms.cols, weights.cols);
    require_codes_or_none("weight_row", weight_row, weights.rows);
    require_codes_or_none("term_row", term_row, terms.rows);
    require_codes("columns", columns, weights.cols);
    // A row with no weight row or no term row keeps this 0.
    std::vector<double> sums(weight_row.size(), 0.0);
    // Columns form the outer loop, so each row adds its products in the order given by columns; a
    // column listed twice is added twice.
    for (const std::int64_t c : columns) {
        const auto w = weights.column(static_cast<std::size_t>(c));
        const auto x = terms.column(static_cast<std::size_t>(c));
        for (std::size_t r = 0; r < sums.size(); ++r) {
            if (weight_row[r] < 0 || term_row[r] < 0) continue;
            const double product = w[static_cast<std::size_t>(weight_row[r])] * x[static_cast<std::size_t>(term_row[r])];
            // A NaN product is skipped, so one missing side leaves the row's other products
            // intact.
            if (!std::isnan(product)) sums[r] += product;
        }
    }
    return sums;
}

}  // namespace kestrum::core

#include "core/campisi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrum::core {

namespace {

double or_zero(double x) { return std::isnan(x) ? 0.0 : x; }

// Record positions grouped by group code (record order kept), each group's slice then in date order.
struct GroupedRecords {
    std::vector<std::size_t> start;  // n_groups + 1 offsets into `records`
    std::vector<std::size_t> records;
};

GroupedRecords by_group_and_date(std::span<const std::int64_t> groups, std::size_t n_groups,
                                 std::span<const std::int64_t> dates) {
    GroupedRecords grouped{std::vector<std::size_t>(n_groups + 1, 0), std::vector<std::size_t>(groups.size())};
    for (const std::int64_t g : groups) ++grouped.start[static_cast<std::size_t>(g) + 1];
    for (std::size_t g = 0; g < n_groups; ++g) grouped.start[g + 1] += grouped.start[g];
    std::vector<std::size_t> next(grouped.start.begin(), grouped.start.end() - 1);
    for (std::size_t i = 0; i < groups.size(); ++i)
        grouped.records[next[static_cast<std::size_t>(groups[i])]++] = i;
    const auto earlier = [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; };
    for (std::size_t g = 0; g < n_groups; ++g) {
        const auto first = grouped.records.begin() + static_cast<std::ptrdiff_t>(grouped.start[g]);
        const auto last = grouped.records.begin() + static_cast<std::ptrdiff_t>(grouped.start[g + 1]);
        if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
    }
    return grouped;
}

}  // namespace

std::vector<std::int64_t> previous_in_group(std::span<const std::int64_t> groups, std::size_t n_groups) {
    std::vector<std::int64_t> last(n_groups, -1);
    std::vector<std::int64_t> previous(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::int64_t& seen = last[static_cast<std::size_t>(groups[i])];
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
    ValuationChanges changes{std::vector<double>(n, kMissing), std::vector<double>(n, kMissing),
                             std::vector<double>(n, kMissing), std::vector<double>(n, kMissing)};
    for (std::size_t i = 0; i < n; ++i) {
        if (previous[i] < 0) continue;
        const auto p = static_cast<std::size_t>(previous[i]);
        const double accrued = accrued_interest[i] - accrued_interest[p];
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
    CompletedRatings out{std::vector<std::int64_t>(ratings.begin(), ratings.end()),
                         std::vector<char>(n_groups, 0)};
    const GroupedRecords grouped = by_group_and_date(groups, n_groups, dates);
    for (std::size_t g = 0; g < n_groups; ++g) {
        if (!candidates[g]) continue;
        const std::span<const std::size_t> records(grouped.records.data() + grouped.start[g],
                                                   grouped.start[g + 1] - grouped.start[g]);
        const auto known = std::find_if(records.begin(), records.end(),
                                        [&](std::size_t i) { return ratings[i] >= 0; });
        if (known == records.end()) continue;
        out.completed[g] = 1;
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
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> earliest(n_groups, kNone);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto g = static_cast<std::size_t>(groups[i]);
        if (completed.completed[g] && (earliest[g] == kNone || dates[i] < dates[earliest[g]])) earliest[g] = i;
    }
    std::vector<char> downgraded(n_groups, 0);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto g = static_cast<std::size_t>(groups[i]);
        if (!completed.completed[g]) continue;
        const std::int64_t first = scores[static_cast<std::size_t>(completed.ratings[earliest[g]])];
        const std::int64_t score = scores[static_cast<std::size_t>(completed.ratings[i])];
        if (first > 0 && score < first) downgraded[g] = 1;
    }
    return downgraded;
}

IncomeTerms income_terms(PanelView static_return, PanelView accrued_interest_change,
                         PanelView previous_dirty_price) {
    const std::size_t rows = static_return.rows == 0 ? 0 : static_return.rows - 1;
    const std::size_t cols = static_return.cols;
    IncomeTerms terms{Panel(rows, cols), Panel(rows, cols), Panel(rows, cols)};
    for (std::size_t b = 0; b < cols; ++b) {
        for (std::size_t t = 0; t < rows; ++t) {
            const double income = or_zero(static_return(t + 1, b));
            const double coupon = or_zero(accrued_interest_change(t + 1, b) / previous_dirty_price(t + 1, b));
            terms.income(t, b) = income;
            terms.coupon(t, b) = coupon;
            terms.premium_discount(t, b) = income - coupon;
        }
    }
    return terms;
}

Panel price_effect(PanelView previous_modified_duration, PanelView yield_change) {
    Panel out(previous_modified_duration.rows, previous_modified_duration.cols);
    for (std::size_t i = 0; i < out.values.size(); ++i)
        out.values[i] = -or_zero(previous_modified_duration.data[i] * yield_change.data[i]);
    return out;
}

Panel shift_effect(PanelView previous_modified_duration, std::span<const double> shift) {
    Panel out(previous_modified_duration.rows, previous_modified_duration.cols);
    for (std::size_t b = 0; b < out.cols; ++b) {
        for (std::size_t t = 0; t < out.rows; ++t)
            out(t, b) = -or_zero(previous_modified_duration(t, b) * shift[t]);
    }
    return out;
}

Panel filled_difference(PanelView a, PanelView b) {
    Panel out(a.rows, a.cols);
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = or_zero(a.data[i] - b.data[i]);
    return out;
}

Panel difference(PanelView a, PanelView b) {
    Panel out(a.rows, a.cols);
    for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.data[i] - b.data[i];
    return out;
}

Buckets bucket_accumulation(PanelView weights, std::span<const std::int64_t> labels, std::size_t n_labels,
                            PanelView spread_return, PanelView modified_duration) {
    const std::size_t rows = weights.rows, cols = weights.cols;
    Buckets out{Panel(rows, n_labels), Panel(rows, n_labels), Panel(rows, n_labels),
                std::vector<char>(n_labels, 0)};
    // Bond by bond down the dates, the panels' own order: first the buckets' weights, then the
    // weights renormalised within each bucket.
    for (std::size_t b = 0; b < cols; ++b) {
        const auto w = weights.column(b);
        const std::int64_t* k = labels.data() + b * rows;
        for (std::size_t t = 0; t < rows; ++t) {
            if (k[t] < 0) continue;
            out.present[static_cast<std::size_t>(k[t])] = 1;
            if (!std::isnan(w[t])) out.weight(t, static_cast<std::size_t>(k[t])) += w[t];
        }
    }
    for (std::size_t b = 0; b < cols; ++b) {
        const auto w = weights.column(b);
        const auto s = spread_return.column(b);
        const auto m = modified_duration.column(b);
        const std::int64_t* k = labels.data() + b * rows;
        for (std::size_t t = 0; t < rows; ++t) {
            if (k[t] < 0) continue;
            const auto bucket = static_cast<std::size_t>(k[t]);
            // 0/0 in a bucket of zero weights is missing and adds nothing; IEEE keeps x/0 infinite.
            const double renormalised = w[t] / out.weight(t, bucket);
            const double spread = renormalised * s[t];
            const double duration = renormalised * m[t];
            if (!std::isnan(spread)) out.spread_return(t, bucket) += spread;
            if (!std::isnan(duration)) out.modified_duration(t, bucket) += duration;
        }
    }
    return out;
}

}  // namespace kestrum::core

#pragma once

// Rows grouped by integer codes: the grouped sum, the row positions of each group, bucket weights
// and averages, code lookups and remapping, first occurrences, pair matching and fills that stay
// within a group. A negative code means "no group" wherever a function accepts one.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// The grouped sum of the core. Row i belongs to group `groups[i]` (a negative code: to none) and
// adds its weight to `weights` and its weight x value to `products`; a missing term (NaN) adds
// nothing, so a group whose terms are all missing sums to 0.
// Empty groups: a group that no row belongs to sums to 0 as well, as pandas' grouped sum gives.
// `rows` counts each group's rows, for a caller that wants another answer there (`products_or`).
// A sum stays NaN once +inf and -inf meet in it, whatever the order of the rows.
struct GroupSums {
    std::vector<double> weights;
    std::vector<double> products;
    std::vector<std::size_t> rows;

    // `products`, with `empty` for each group without rows.
    std::vector<double> products_or(double empty) &&;
};
GroupSums group_sums(std::span<const std::int64_t> groups, std::span<const double> weights,
                     std::span<const double> values, std::size_t n_groups);

// The row positions of each group, in row order: group g holds rows[start[g]] .. rows[start[g + 1] - 1].
// Rows of a negative code belong to none.
struct RowGroups {
    std::vector<std::size_t> start;  // one offset per group, and the end
    std::vector<std::size_t> rows;
    std::size_t n_rows = 0;          // rows grouped, those of no group included

    std::span<const std::size_t> of(std::size_t group) const {
        return {rows.data() + start[group], start[group + 1] - start[group]};
    }
};
RowGroups group_rows(std::span<const std::int64_t> codes, std::size_t n_groups);

// Orders each group's rows by keys[row] (one key per row), ties kept in row order.
void sort_within_groups(RowGroups& groups, std::span<const std::int64_t> keys);

// A plain running sum that leaves missing terms out.
class PlainSum {
public:
    void add(double value) {
        if (!std::isnan(value)) sum_ += value;
    }
    double value() const { return sum_; }

private:
    double sum_ = 0.0;
};

// Bucket weights and values averaged within the buckets. Each entry lies in one slot (a bucket on
// a date, numbered by the caller); a slot's weight sums its entries' weights, and each of its N
// averages sums weight / slot weight x value over them. Missing terms add nothing, so the shares
// of a slot without weight (0 / 0) add nothing either, while x / 0 stays infinite. `Sum` (add,
// value) is how a slot adds up, so that each caller keeps the summation of the computation it
// reproduces. `entries(visit)` calls visit(slot, weight, values) for every entry, in the same
// order each time.
template <std::size_t N>
struct BucketSums {
    std::vector<double> weights;
    std::array<std::vector<double>, N> averages;
};

template <class Sum, std::size_t N, class Entries>
BucketSums<N> bucket_sums(std::size_t n_slots, const Entries& entries) {
    using Values = std::array<double, N>;
    BucketSums<N> out;
    {
        std::vector<Sum> weights(n_slots);
        entries([&](std::size_t slot, double weight, const Values&) { weights[slot].add(weight); });
        out.weights.resize(n_slots);
        for (std::size_t s = 0; s < n_slots; ++s) out.weights[s] = weights[s].value();
    }
    std::vector<std::array<Sum, N>> averages(n_slots);
    entries([&](std::size_t slot, double weight, const Values& values) {
        const double share = weight / out.weights[slot];
        for (std::size_t v = 0; v < N; ++v) averages[slot][v].add(share * values[v]);
    });
    for (std::size_t v = 0; v < N; ++v) {
        out.averages[v].resize(n_slots);
        for (std::size_t s = 0; s < n_slots; ++s) out.averages[v][s] = averages[s][v].value();
    }
    return out;
}

// mapping[code] for each code: a per-label value spread over the rows.
std::vector<std::int64_t> remap(std::span<const std::int64_t> codes,
                                std::span<const std::int64_t> mapping);

// The codes that at least one row carries, ascending.
std::vector<std::int64_t> used_codes(std::span<const std::int64_t> codes, std::size_t n_codes);

// Positions of the first occurrence of each distinct non-negative key, in order of appearance.
std::vector<std::size_t> first_occurrences(std::span<const std::int64_t> keys);

// For each query (date code, id code), the row of `table` holding that pair, or -1. `table` pairs
// must be distinct: `duplicate` is set when they are not (and the answer is then meaningless).
struct KeyMatch {
    std::vector<std::int64_t> rows;
    bool duplicate = false;
};
KeyMatch match_pairs(std::span<const std::int64_t> table_first, std::span<const std::int64_t> table_second,
                     std::span<const std::int64_t> query_first, std::span<const std::int64_t> query_second);

// Columns are records in order, column i belonging to group `groups[i]`: a missing cell takes the
// group's last earlier value in its row; cells before a group's first value stay missing.
void forward_fill_by_group(Panel& panel, std::span<const std::int64_t> groups, std::size_t n_groups);

// The same fill at row granularity: a negative entry of `rows` takes the group's last earlier
// non-negative entry.
void forward_fill_rows(std::span<std::int64_t> rows, std::span<const std::int64_t> groups,
                       std::size_t n_groups);

// The rows ordered by their keys (key 0 first), stably, as a sort by the index levels orders them;
// each keys[k][row] is a rank in [0, n_ranks[k]). Empty when the rows are already in that order.
std::vector<std::size_t> ordered_rows(std::span<const std::span<const std::int64_t>> keys,
                                      std::span<const std::size_t> n_ranks);

}  // namespace kestrum::core

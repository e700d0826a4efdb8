#pragma once

// Rows grouped by integer codes: the grouped sum, code lookups and remapping, first occurrences,
// pair matching and fills that stay within a group. A negative code means "no group" wherever a
// function accepts one.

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

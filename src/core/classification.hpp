#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Per date and label: the summed weights and the summed weight x return of the holdings. Sums skip
// missing products, so a holding without a return still counts in its label's weight.
struct WeightedSums {
    Panel weight;
    Panel weighted_return;
};

// Holding i belongs to date `dates[i]` and to label `labels[i]`; a negative code belongs nowhere.
WeightedSums label_sums(std::span<const std::int64_t> dates, std::span<const std::int64_t> labels,
                        std::span<const double> weights, std::span<const double> returns,
                        std::size_t n_dates, std::size_t n_labels);

// Holding i counts in every label with the multiplier `exposure(label, rows[i])`: one column of
// label multipliers per table row, the layout of a row-major table of rows by labels. An empty
// `rows` means holding i reads column i, a negative row means no exposure at all.
WeightedSums exposure_sums(std::span<const std::int64_t> dates, std::span<const std::int64_t> rows,
                           PanelView exposure, std::span<const double> weights,
                           std::span<const double> returns, std::size_t n_dates);

// Weighted return / weight per cell: 0/0 is missing, a non-zero sum over a zero weight infinite.
Panel weighted_average(const WeightedSums& sums);

// Folds (other_weight, other_return) into (weight, ret) as one weight-averaged group; a missing
// value on either side counts as a zero weight and a zero weighted return.
void merge_weighted(std::span<double> weight, std::span<double> ret,
                    std::span<const double> other_weight, std::span<const double> other_return);

// Row i of the result is row `rows[i]` of `source`, or all `fill` for a negative row.
Panel gather_rows(PanelView source, std::span<const std::int64_t> rows, double fill);

void fill_missing(Panel& panel, double value);

// Column i of the result is column `columns[i]` of `source`, or all `fill` for a negative one.
Panel gather_columns(PanelView source, std::span<const std::int64_t> columns, double fill);

// Columns are records in order, column i belonging to group `groups[i]`: a missing cell takes the
// group's last earlier value in its row; cells before a group's first value stay missing.
void forward_fill_by_group(Panel& panel, std::span<const std::int64_t> groups, std::size_t n_groups);

// The same fill at row granularity: a negative entry of `rows` takes the group's last earlier
// non-negative entry.
void forward_fill_rows(std::span<std::int64_t> rows, std::span<const std::int64_t> groups,
                       std::size_t n_groups);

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

}  // namespace kestrum::core

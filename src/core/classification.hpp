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

}  // namespace kestrum::core

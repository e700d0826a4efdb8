#pragma once

// Generic operations on panels and on aligned value arrays: gathers, fills, sums and weighted
// combinations that know nothing of what the values mean.

#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Row i of the result is row `rows[i]` of `source`, or all `fill` for a negative row.
Panel gather_rows(PanelView source, std::span<const std::int64_t> rows, double fill);

// Column i of the result is column `columns[i]` of `source`, or all `fill` for a negative one.
Panel gather_columns(PanelView source, std::span<const std::int64_t> columns, double fill);

// The panel laid on other labels: output cell (i, j) is source cell (row_from[i], col_from[j]),
// `fill` where either position is -1 (the label is new to the source).
Panel gather(PanelView source, std::span<const std::int64_t> row_from, std::span<const std::int64_t> col_from,
             double fill = kMissing);

// Every missing cell becomes `value`.
void fill_missing(Panel& panel, double value);

// Carries each column's last value down over missing cells; cells before a column's first value
// become `lead`.
void forward_fill(Panel& panel, double lead);

// Per-column sum that skips missing cells (0 for a column without values).
std::vector<double> column_sums(PanelView panel);

// Per-column mean over the rows (missing for a panel without rows).
std::vector<double> column_means(PanelView panel);

// Each row multiplied by its own factor.
Panel scaled_rows(PanelView panel, std::span<const double> factors);

// Per row, the sum over columns of weight times return; products that are missing are skipped,
// so a row without any product sums to 0. Both panels share rows and columns.
std::vector<double> weighted_row_sums(PanelView weights, PanelView returns);

// acc[i] += values[i]; a missing value makes the sum missing.
void add_values(std::span<double> acc, std::span<const double> values);

// acc[i] += weight * member[i]; a missing member value makes the sum missing.
void add_weighted(std::span<double> acc, std::span<const double> member, double weight);

// The cells of a table that hold a value, row by row: the order in which stacking lists them.
struct Cells {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::vector<double> values;
};
Cells present_cells(PanelView panel);

}  // namespace kestrum::core

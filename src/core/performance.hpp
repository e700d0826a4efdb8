#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Per row, the sum over columns of weight times return; products that are missing (NaN) are
// skipped, so a row without any product sums to 0. Both panels share rows and columns.
std::vector<double> weighted_row_sums(PanelView weights, PanelView returns);

// Per group code, the sum of weight times return over the rows of that code, skipping missing
// products (0 for a code whose products are all missing); NaN for a code that no row carries.
std::vector<double> weighted_sums_by_code(std::span<const double> weights,
                                          std::span<const double> returns,
                                          std::span<const std::int64_t> codes, std::size_t n_codes);

// acc[i] += values[i]; a missing value makes the sum missing.
void add_values(std::span<double> acc, std::span<const double> values);

// acc[i] += weight * member[i]; a missing member value makes the sum missing.
void add_weighted(std::span<double> acc, std::span<const double> member, double weight);

// Daily return (1 + a)^(1/365) - 1 of each annual rate a, then carried forward over missing
// days; days before the first rate stay missing.
std::vector<double> daily_returns_from_annual(std::span<const double> annual_rates);

// Daily returns of a valued instrument over `days`. A day's price is the last valuation on or
// before it (valuations that are NaN do not count); day i is measured against day i-1, day 0
// against `pre_day`. A day without a price on either side gets 0, so that over days that all
// have prices the returns compound to the last price over the price of `pre_day`.
std::vector<double> valuation_returns(std::span<const std::int64_t> valuation_days,
                                      std::span<const double> prices, std::int64_t pre_day,
                                      std::span<const std::int64_t> days);

// The cells of a table that hold a value, row by row: the order in which stacking lists them.
struct Cells {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::vector<double> values;
};
Cells present_cells(PanelView panel);

}  // namespace kestrum::core

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/panel.hpp"

namespace kestrum::core {

// A factor model's exposure rows, each already moved to the return day it serves (the trading day
// after the day it was reported for).
struct ExposureRows {
    std::span<const std::int64_t> stock;     // stock code; -1 for a stock no holding row names
    std::span<const std::int64_t> day;       // return-day code
    std::span<const std::int64_t> reported;  // rank of the reporting day, ascending with the date
    PanelView values;                        // one row per exposure row, one column per factor
};

// Holding rows: the weight held into the return day and the stock's return on it.
struct HoldingRows {
    std::span<const std::int64_t> stock;
    std::span<const std::int64_t> day;
    std::span<const double> weight;
    std::span<const double> returns;
};

// Per return day (rows) and factor (columns), over the holding rows of the day.
struct DailyFactorSums {
    Panel exposure;            // sum of exposure times weight
    Panel normalized;          // sum of exposure times the weight over the day's weight sum
    Panel industry_numerator;  // sum of exposure times weight times return, industry columns only
};

// A holding row takes, factor by factor, the latest exposure value of its stock reported for its
// own return day or an earlier one (never a later one); before the stock's first value it has
// none. Products that are missing (NaN) are left out of every sum, so a day without any product
// sums to 0. The industry numerator uses only an exposure row of the holding's own return day,
// unfilled. Throws ShapeMismatch for codes outside [0, n_stocks) / [0, n_days) (an exposure row's
// stock may be -1) or spans of unequal lengths.
DailyFactorSums daily_factor_sums(const ExposureRows& exposures, const HoldingRows& holdings,
                                  std::size_t n_stocks, std::size_t n_days,
                                  std::span<const std::size_t> industry_columns);

// Each requested day's industry returns: the numerator of its day (row `numerator_row[i]` of
// `numerator`; -1 for a day that has none, whose returns are 0) over the day's industry exposure.
// A quotient that is no number becomes 0; a non-zero numerator over a zero exposure stays infinite.
Panel industry_returns(PanelView numerator, std::span<const std::int64_t> numerator_row,
                       PanelView industry_exposure);

}  // namespace kestrum::core

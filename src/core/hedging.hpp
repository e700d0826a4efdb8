#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::core {

// Where the prices of each decomposed derivative and of its underlying stand: derivative j reads
// column derivative_col[j] of `prices` and column underlying_col[j] of `underlying`. The two
// panels share their rows, one per price date in ascending order.
struct DerivativePrices {
    PanelView prices;
    std::span<const std::int64_t> derivative_col;
    PanelView underlying;
    std::span<const std::int64_t> underlying_col;
};

// The move of each derivative from price row t to row t + 1, per unit of its price on row t, on
// row t of each panel (one row fewer than the prices, one column per derivative):
// `residual` is the change of the spread derivative - underlying, `underlying` the change of the
// underlying. Their sum is the derivative's own price return. Missing prices give missing cells.
struct LinearReturns {
    Panel residual;
    Panel underlying;
};
LinearReturns linear_returns(const DerivativePrices& prices);

// Positions in the derivatives: position i is counted on leg date date[i], its return stands on
// row row[i] of the return panels (-1: the price dates have none) and belongs to derivative
// derivative[i] (-1: not priced).
struct DerivativePositions {
    std::span<const std::int64_t> date;
    std::span<const std::int64_t> row;
    std::span<const std::int64_t> derivative;
    std::span<const double> weight;
};

// A price of 0 on price row `row` that some position's return is measured from: the derivative's
// own price, or its underlying's.
struct ZeroPrice {
    std::size_t row;
    std::size_t derivative;
    bool of_underlying;
};
// Every such price once, in the order of the positions that need it. Positions with a missing
// weight need no return and are not examined.
std::vector<ZeroPrice> zero_previous_prices(const DerivativePositions& positions,
                                            const DerivativePrices& prices);

// Per leg date, weight x underlying return summed over the long positions (weight >= 0) and over
// the short ones (weight < 0); 0 on a date without such a position. A position whose return is
// missing is listed in `without_return` (long positions first) and adds nothing.
struct UnderlyingLegs {
    std::vector<double> long_leg;
    std::vector<double> short_leg;
    std::vector<std::size_t> without_return;
};
UnderlyingLegs underlying_legs(const DerivativePositions& positions, PanelView underlying_returns,
                               std::size_t n_dates);

// Cell (i, j) = weights(i, j) x returns(rows[i], cols[j]); 0 where a position is negative or
// either factor is missing.
Panel weighted_cells(PanelView weights, PanelView returns, std::span<const std::int64_t> rows,
                     std::span<const std::int64_t> cols);

// Per date code, the sums of the weights >= 0 and of the weights < 0; missing weights count in
// neither, a date without weights has 0 in both.
struct SignedWeightSums {
    std::vector<double> long_sum;
    std::vector<double> short_sum;
};
SignedWeightSums signed_weight_sums(std::span<const std::int64_t> date, std::span<const double> weight,
                                    std::size_t n_dates);

// The shares of the long and of the short leg that count as hedged alpha and as market timing,
// given the day's ratio of long to short exposure. The larger side is scaled down to the smaller:
// a ratio >= 1 leaves 1 / ratio of the long leg as alpha, a smaller (or missing) one leaves the
// ratio of the short leg. A missing ratio makes both short shares missing.
struct TimingCoefficients {
    double long_alpha = 1.0;
    double long_market_timing = 0.0;
    double short_alpha = 1.0;
    double short_market_timing = 0.0;
};
TimingCoefficients timing_coefficients(double ratio);

// The inputs of the hedging split, each on the result's dates: the holding return; the weighted
// residuals (dates by derivatives); the derivatives' long and short legs (missing on a date without
// derivative positions); the stocks' weighted return (missing on a date without stocks, which join
// the long leg); the sums of the long and of the short weights of all holdings (missing: 0).
struct HedgingDays {
    std::span<const double> holding;
    PanelView residuals;
    std::span<const double> derivative_long;
    std::span<const double> derivative_short;
    std::span<const double> stock;
    std::span<const double> long_weight;
    std::span<const double> short_weight;
};
// With look-through both legs are alpha; without, the legs are split by the day's timing
// coefficients, and a date the long leg does not cover has neither part. Whatever the holding
// return leaves over is the other return. No cell is missing: an undefined value is 0.
struct HedgingSplit {
    std::vector<double> alpha;
    std::vector<double> market_timing;  // empty with look-through
    std::vector<double> other;
};
HedgingSplit split_hedged_return(const HedgingDays& days, bool look_through);

// A table of constituent weights of an index, looked through from one derivative: column r of
// `weights` holds the constituents' weights on table date r (one row per constituent, missing for a
// stock that is no constituent then); `row_weight[r]` is the derivative's weight on that date
// (missing when it is not held), `row_date[r]` the result date of table date r (-1: none) and
// `col_stock[i]` the result stock of constituent i.
struct LookThroughTable {
    PanelView weights;
    std::span<const double> row_weight;
    std::span<const std::int64_t> row_date;
    std::span<const std::int64_t> col_stock;
};

// Stocks held directly: result date, result stock and weight of each holding.
struct DirectHoldings {
    std::span<const std::int64_t> date;
    std::span<const std::int64_t> stock;
    std::span<const double> weight;
};

// The stock weights of the portfolio per (date, stock), one cell per pair that anything reaches,
// in ascending (date, stock) position order (`rows` the dates, `cols` the stocks). A pair sums the
// derivative weight times the constituent weight of every table, in table order, then the direct
// holdings, in their order. A missing product adds nothing and reaches no pair; a direct holding
// with a missing weight adds nothing but its pair is listed.
Cells looked_through_weights(std::span<const LookThroughTable> tables, const DirectHoldings& direct,
                             std::size_t n_dates, std::size_t n_stocks);

}  // namespace kestrum::core

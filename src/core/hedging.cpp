/*
 * Derives return parts for derivative positions. It computes per-unit returns from price panels
 * and finds the zero prices those returns divide by. It sums underlying legs and signed weights
 * per date, weights return cells, and splits a hedged return into alpha, market timing and the
 * rest. It also builds per-(date, stock) weights by looking through index tables. Each public
 * function validates lengths and codes first, so its loops can index through at() with no further
 * test.
 */
#include "core/hedging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

namespace {

// Every caller passes either a code admitted by a require_codes check or one it has just tested to
// be >= 0.
std::size_t at(std::int64_t position) { return static_cast<std::size_t>(position); }

// linear_returns pairs row t of underlying with row t of prices and reads both column maps for
// every derivative, so the shapes must agree.
void check_prices(const DerivativePrices& p) {
    require_length("underlying columns", p.underlying_col.size(), p.derivative_col.size());
    require_rows("underlying prices", p.underlying, p.prices.rows);
    require_codes("derivative columns", p.derivative_col, p.prices.cols);
    require_codes("underlying columns", p.underlying_col, p.underlying.cols);
}

// The four spans must all match weight's length. Only date must be a proper code; row and
// derivative may mark "none".
void check_positions(const DerivativePositions& q, std::size_t n_rows, std::size_t n_derivatives,
                     std::size_t n_dates) {
    const std::size_t n = q.weight.size();
    require_length("position dates", q.date.size(), n);
    require_length("position rows", q.row.size(), n);
    require_length("position derivatives", q.derivative.size(), n);
    require_codes("position dates", q.date, n_dates);
    require_codes_or_none("position rows", q.row, n_rows);
    require_codes_or_none("position derivatives", q.derivative, n_derivatives);
}

}  // namespace

// Row t needs prices t and t + 1, so the result has one row fewer. The guard keeps 0 - 1 from
// wrapping when there are no price rows. Example: price 100 to 103 and underlying 50 to 51 give a
// residual of (52 - 50) / 100 = 0.02 and an underlying change of 1 / 100 = 0.01. Together they
// make the own return 0.03.
LinearReturns linear_returns(const DerivativePrices& p) {
    check_prices(p);
    const std::size_t n = p.derivative_col.size();
    const std::size_t rows = p.prices.rows > 0 ? p.prices.rows - 1 : 0;
    LinearReturns out{Panel(rows, n), Panel(rows, n)};
    for (std::size_t j = 0; j < n; ++j) {
        const auto price = p.prices.column(at(p.derivative_col[j]));
        const auto underlying = p.underlying.column(at(p.underlying_col[j]));
        for (std::size_t t = 0; t < rows; ++t) {
            const double previous = price[t];
            const double spread_change = (price[t + 1] - underlying[t + 1]) - (price[t] - underlying[t]);
            out.residual(t, j) = spread_change / previous;
            out.underlying(t, j) = (underlying[t + 1] - underlying[t]) / previous;
        }
    }
    return out;
}

// A position's row indexes the return rows, and the price read on that row is the one
// linear_returns divides by. seen marks each (row, derivative, flag) once under key (row x n + j)
// x 2 + flag. With n = 3, row 2, derivative 1 and the underlying flag, the key is (2 x 3 + 1) x 2
// + 1 = 15. The largest key, 2 x n_rows x n - 1, stays inside the vector.
std::vector<ZeroPrice> zero_previous_prices(const DerivativePositions& q, const DerivativePrices& p) {
    check_prices(p);
    const std::size_t n_rows = p.prices.rows > 0 ? p.prices.rows - 1 : 0;
    // Dates are not read here, so the largest size_t leaves their range unbounded.
    check_positions(q, n_rows, p.derivative_col.size(), std::numeric_limits<std::size_t>::max());
    const std::size_t n = p.derivative_col.size();
    std::vector<ZeroPrice> found;
    std::vector<bool> seen(2 * n_rows * n, false);
    const auto record = [&](std::size_t row, std::size_t j, bool of_underlying) {
        const std::size_t key = (row * n + j) * 2 + (of_underlying ? 1 : 0);
        if (seen[key]) return;
        seen[key] = true;
        found.push_back({row, j, of_underlying});
    };
    for (std::size_t i = 0; i < q.weight.size(); ++i) {
        if (std::isnan(q.weight[i]) || q.row[i] < 0 || q.derivative[i] < 0) continue;
        const std::size_t row = at(q.row[i]), j = at(q.derivative[i]);
        if (p.prices(row, at(p.derivative_col[j])) == 0.0) record(row, j, false);
        if (p.underlying(row, at(p.underlying_col[j])) == 0.0) record(row, j, true);
    }
    return found;
}

// A -0.0 weight compares >= 0 and so counts as long. Long positions without a return go straight
// into without_return. Short ones wait in short_without and are appended after the loop, so each
// side stays in position order.
UnderlyingLegs underlying_legs(const DerivativePositions& q, PanelView underlying_returns,
                               std::size_t n_dates) {
    check_positions(q, underlying_returns.rows, underlying_returns.cols, n_dates);
    UnderlyingLegs legs{std::vector<double>(n_dates, 0.0), std::vector<double>(n_dates, 0.0), {}};
    std::vector<std::size_t> short_without;
    for (std::size_t i = 0; i < q.weight.size(); ++i) {
        const double w = q.weight[i];
        if (std::isnan(w)) continue;
        const bool is_long = w >= 0.0;
        const double r = q.row[i] >= 0 && q.derivative[i] >= 0
                             ? underlying_returns(at(q.row[i]), at(q.derivative[i]))
                             : kMissing;
        if (std::isnan(r)) {
            (is_long ? legs.without_return : short_without).push_back(i);
            continue;
        }
        (is_long ? legs.long_leg : legs.short_leg)[at(q.date[i])] += w * r;
    }
    legs.without_return.insert(legs.without_return.end(), short_without.begin(), short_without.end());
    return legs;
}

// out starts at 0 and is written only where the product is a number, so a NaN weight or return
// leaves 0.
Panel weighted_cells(PanelView weights, PanelView returns, std::span<const std::int64_t> rows,
                     std::span<const std::int64_t> cols) {
    require_length("rows", rows.size(), weights.rows);
    require_length("cols", cols.size(), weights.cols);
    require_codes_or_none("rows", rows, returns.rows);
    require_codes_or_none("cols", cols, returns.cols);
    Panel out(weights.rows, weights.cols, 0.0);
    for (std::size_t j = 0; j < weights.cols; ++j) {
        if (cols[j] < 0) continue;
        const auto source = returns.column(at(cols[j]));
        for (std::size_t i = 0; i < weights.rows; ++i) {
            if (rows[i] < 0) continue;
            const double cell = weights(i, j) * source[at(rows[i])];
            if (!std::isnan(cell)) out(i, j) = cell;
        }
    }
    return out;
}

// A NaN weight fails both comparisons and lands in neither sum.
SignedWeightSums signed_weight_sums(std::span<const std::int64_t> date, std::span<const double> weight,
                                    std::size_t n_dates) {
    require_length("weight", weight.size(), date.size());
    require_codes("date", date, n_dates);
    SignedWeightSums sums{std::vector<double>(n_dates, 0.0), std::vector<double>(n_dates, 0.0)};
    for (std::size_t i = 0; i < weight.size(); ++i) {
        const double w = weight[i];
        if (w >= 0.0) {
            sums.long_sum[at(date[i])] += w;
        } else if (w < 0.0) {
            sums.short_sum[at(date[i])] += w;
        }
    }
    return sums;
}

// Ratio 2 gives long_alpha 0.5 and long_market_timing 0.5, with the short shares left at 1 and 0.
// Ratio 0.25 gives short_alpha 0.25 and short_market_timing 0.75. A NaN ratio fails >= 1, which
// makes both short shares NaN.
TimingCoefficients timing_coefficients(double ratio) {
    TimingCoefficients c;
    if (ratio >= 1.0) {
        c.long_alpha = 1.0 / ratio;
        c.long_market_timing = 1.0 - 1.0 / ratio;
    } else {
        c.short_alpha = ratio;
        c.short_market_timing = 1.0 - ratio;
    }
    return c;
}

HedgingSplit split_hedged_return(const HedgingDays& d, bool look_through) {
    const std::size_t n = d.holding.size();
    require_rows("residuals", d.residuals, n);
    require_length("derivative_long", d.derivative_long.size(), n);
    require_length("derivative_short", d.derivative_short.size(), n);
    require_length("stock", d.stock.size(), n);
    require_length("long_weight", d.long_weight.size(), n);
    require_length("short_weight", d.short_weight.size(), n);
    HedgingSplit out;
    out.alpha.resize(n);
    out.other.resize(n);
    if (!look_through) out.market_timing.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
        double residual = 0.0;
        for (std::size_t j = 0; j < d.residuals.cols; ++j) residual += zero_if_missing(d.residuals(t, j));
        // The long leg covers the dates of either part; a part it lacks counts as 0.
        const double long_leg = std::isnan(d.derivative_long[t]) && std::isnan(d.stock[t])
                                    ? kMissing
                                    : zero_if_missing(d.derivative_long[t]) + zero_if_missing(d.stock[t]);
        const double short_leg = d.derivative_short[t];
        double alpha = kMissing, timing = kMissing;
        if (look_through) {
            if (!std::isnan(long_leg) || !std::isnan(short_leg))
                alpha = zero_if_missing(long_leg) + zero_if_missing(short_leg);
        } else if (!std::isnan(long_leg)) {
            // Missing weights count as 0. A short weight of 0 then makes the ratio infinite, which
            // gives long_alpha 0, or 0 / 0 = NaN when the long weight is also 0.
            const double ratio = zero_if_missing(d.long_weight[t]) / std::fabs(zero_if_missing(d.short_weight[t]));
            const TimingCoefficients c = timing_coefficients(ratio);
            alpha = long_leg * c.long_alpha + short_leg * c.short_alpha;
            timing = long_leg * c.long_market_timing + short_leg * c.short_market_timing;
        }
        // Row sums skip missing parts; a row of missing parts sums to 0.
        const double hedged = zero_if_missing(alpha) + zero_if_missing(timing);
        out.alpha[t] = zero_if_missing(alpha);
        if (!look_through) out.market_timing[t] = zero_if_missing(timing);
        // Example: holding 0.05, residual 0.01, long leg 0.03, short leg -0.02 and weights 1.0 and
        // -0.5 give ratio 2. Then alpha = 0.015 - 0.02 = -0.005, timing = 0.015, and other = 0.05
        // - 0.01 - 0.01 = 0.03.
        out.other[t] = zero_if_missing(d.holding[t] - residual - hedged);
    }
    return out;
}

// Table columns and direct holdings are grouped by result date, so each date visits only its own
// entries. After a date is emitted, only the stocks listed in touched are reset. That keeps every
// sum at 0 and every reached flag false when the next date begins.
Cells looked_through_weights(std::span<const LookThroughTable> tables, const DirectHoldings& direct,
                             std::size_t n_dates, std::size_t n_stocks) {
    std::vector<RowGroups> rows_by_date;
    for (const LookThroughTable& t : tables) {
        require_length("row_weight", t.row_weight.size(), t.weights.cols);
        require_length("row_date", t.row_date.size(), t.weights.cols);
        require_length("col_stock", t.col_stock.size(), t.weights.rows);
        require_codes("col_stock", t.col_stock, n_stocks);
        rows_by_date.push_back(group_rows(t.row_date, n_dates));
    }
    require_length("direct stocks", direct.stock.size(), direct.date.size());
    require_length("direct weights", direct.weight.size(), direct.date.size());
    require_codes("direct dates", direct.date, n_dates);
    require_codes("direct stocks", direct.stock, n_stocks);
    const RowGroups direct_by_date = group_rows(direct.date, n_dates);

    // One date at a time: the stocks it reaches are summed in a dense row, then listed in order.
    Cells cells;
    std::vector<double> sum(n_stocks, 0.0);
    std::vector<bool> reached(n_stocks, false);
    std::vector<std::size_t> touched;
    const auto reach = [&](std::size_t stock) {
        if (reached[stock]) return;
        reached[stock] = true;
        touched.push_back(stock);
    };
    for (std::size_t d = 0; d < n_dates; ++d) {
        for (std::size_t k = 0; k < tables.size(); ++k) {
            const LookThroughTable& t = tables[k];
            for (const std::size_t r : rows_by_date[k].of(d)) {
                const double w = t.row_weight[r];
                const auto constituents = t.weights.column(r);
                for (std::size_t i = 0; i < constituents.size(); ++i) {
                    const double cell = constituents[i] * w;
                    if (std::isnan(cell)) continue;
                    const std::size_t stock = at(t.col_stock[i]);
                    reach(stock);
                    sum[stock] += cell;
                }
            }
        }
        // reach runs before the NaN test, so a holding with a missing weight still lists its pair.
        for (const std::size_t h : direct_by_date.of(d)) {
            const std::size_t stock = at(direct.stock[h]);
            reach(stock);
            if (!std::isnan(direct.weight[h])) sum[stock] += direct.weight[h];
        }
        // The outer loop over d orders the dates and this sort orders the stocks within each date.
        // Example: on date 0, a column {0.6, NaN} for stocks {3, 1} with row weight 0.5, plus a
        // direct holding of stock 1 weighing 0.2, yields (0, 1, 0.2) then (0, 3, 0.3).
        std::sort(touched.begin(), touched.end());
        for (const std::size_t stock : touched) {
            cells.rows.push_back(static_cast<std::int64_t>(d));
            cells.cols.push_back(static_cast<std::int64_t>(stock));
            cells.values.push_back(sum[stock]);
            sum[stock] = 0.0;
            reached[stock] = false;
        }
        touched.clear();
    }
    return cells;
}

}  // namespace kestrum::core

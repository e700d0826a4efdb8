#include "core/hedging.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrum::core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

std::size_t at(std::int64_t position) { return static_cast<std::size_t>(position); }

// `order` rearranged stably by key: counting sort, one pass of a radix sort.
std::vector<std::size_t> stable_by_key(const std::vector<std::size_t>& order, std::span<const std::int64_t> keys,
                                       std::size_t n_keys) {
    std::vector<std::size_t> start(n_keys + 1, 0);
    for (const std::int64_t key : keys) ++start[at(key) + 1];
    for (std::size_t k = 0; k < n_keys; ++k) start[k + 1] += start[k];
    std::vector<std::size_t> out(order.size());
    for (const std::size_t i : order) out[start[at(keys[i])]++] = i;
    return out;
}

void check_prices(const DerivativePrices& p) {
    require(p.derivative_col.size() == p.underlying_col.size(),
            "every derivative needs a price column and an underlying column");
    require(p.prices.rows == p.underlying.rows, "derivative and underlying prices differ in rows");
    for (std::size_t j = 0; j < p.derivative_col.size(); ++j) {
        require(p.derivative_col[j] >= 0 && at(p.derivative_col[j]) < p.prices.cols,
                "derivative price column out of range");
        require(p.underlying_col[j] >= 0 && at(p.underlying_col[j]) < p.underlying.cols,
                "underlying price column out of range");
    }
}

void check_positions(const DerivativePositions& q, std::size_t n_rows, std::size_t n_derivatives,
                     std::size_t n_dates) {
    const std::size_t n = q.weight.size();
    require(q.date.size() == n && q.row.size() == n && q.derivative.size() == n,
            "position arrays differ in length");
    for (std::size_t i = 0; i < n; ++i) {
        require(q.date[i] >= 0 && at(q.date[i]) < n_dates, "position date out of range");
        require(q.row[i] < static_cast<std::int64_t>(n_rows), "position row out of range");
        require(q.derivative[i] < static_cast<std::int64_t>(n_derivatives),
                "position derivative out of range");
    }
}

}  // namespace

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

std::vector<ZeroPrice> zero_previous_prices(const DerivativePositions& q, const DerivativePrices& p) {
    check_prices(p);
    const std::size_t n_rows = p.prices.rows > 0 ? p.prices.rows - 1 : 0;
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
                             : kNaN;
        if (std::isnan(r)) {
            (is_long ? legs.without_return : short_without).push_back(i);
            continue;
        }
        (is_long ? legs.long_leg : legs.short_leg)[at(q.date[i])] += w * r;
    }
    legs.without_return.insert(legs.without_return.end(), short_without.begin(), short_without.end());
    return legs;
}

Panel weighted_cells(PanelView weights, PanelView returns, std::span<const std::int64_t> rows,
                     std::span<const std::int64_t> cols) {
    require(rows.size() == weights.rows && cols.size() == weights.cols,
            "weights and return positions differ in shape");
    for (const std::int64_t r : rows) require(r < static_cast<std::int64_t>(returns.rows), "return row out of range");
    for (const std::int64_t c : cols) require(c < static_cast<std::int64_t>(returns.cols), "return column out of range");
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

SignedWeightSums signed_weight_sums(std::span<const std::int64_t> date, std::span<const double> weight,
                                    std::size_t n_dates) {
    require(date.size() == weight.size(), "dates and weights differ in length");
    SignedWeightSums sums{std::vector<double>(n_dates, 0.0), std::vector<double>(n_dates, 0.0)};
    for (std::size_t i = 0; i < weight.size(); ++i) {
        require(date[i] >= 0 && at(date[i]) < n_dates, "date code out of range");
        const double w = weight[i];
        if (w >= 0.0) {
            sums.long_sum[at(date[i])] += w;
        } else if (w < 0.0) {
            sums.short_sum[at(date[i])] += w;
        }
    }
    return sums;
}

std::vector<double> dated_weighted_sums(std::span<const std::int64_t> date, std::span<const double> weight,
                                        std::span<const double> returns, std::size_t n_dates) {
    require(date.size() == weight.size() && weight.size() == returns.size(),
            "dates, weights and returns differ in length");
    std::vector<double> sums(n_dates, kNaN);
    for (std::size_t i = 0; i < date.size(); ++i) {
        if (date[i] < 0) continue;
        require(at(date[i]) < n_dates, "date code out of range");
        double& sum = sums[at(date[i])];
        if (std::isnan(sum)) sum = 0.0;
        const double product = weight[i] * returns[i];
        if (!std::isnan(product)) sum += product;
    }
    return sums;
}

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
    require(d.residual.size() == n && d.long_leg.size() == n && d.short_leg.size() == n &&
                d.long_weight.size() == n && d.short_weight.size() == n,
            "hedging series differ in length");
    const auto or_zero = [](double x) { return std::isnan(x) ? 0.0 : x; };
    HedgingSplit out;
    out.alpha.resize(n);
    out.other.resize(n);
    if (!look_through) out.market_timing.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
        double alpha = kNaN, timing = kNaN;
        if (look_through) {
            // A date that either leg lacks counts that leg as 0.
            if (!std::isnan(d.long_leg[t]) || !std::isnan(d.short_leg[t]))
                alpha = or_zero(d.long_leg[t]) + or_zero(d.short_leg[t]);
        } else if (!std::isnan(d.long_leg[t])) {
            const TimingCoefficients c = timing_coefficients(d.long_weight[t] / std::fabs(d.short_weight[t]));
            alpha = d.long_leg[t] * c.long_alpha + d.short_leg[t] * c.short_alpha;
            timing = d.long_leg[t] * c.long_market_timing + d.short_leg[t] * c.short_market_timing;
        }
        // Row sums skip missing parts; a row of missing parts sums to 0.
        const double hedged = or_zero(alpha) + or_zero(timing);
        out.alpha[t] = or_zero(alpha);
        if (!look_through) out.market_timing[t] = or_zero(timing);
        out.other[t] = or_zero(d.holding[t] - or_zero(d.residual[t]) - hedged);
    }
    return out;
}

Cells scaled_present_cells(PanelView table, std::span<const double> row_weights) {
    require(row_weights.size() == table.rows, "one weight per table row is needed");
    Cells cells;
    for (std::size_t i = 0; i < table.rows; ++i) {
        for (std::size_t j = 0; j < table.cols; ++j) {
            const double cell = table(i, j) * row_weights[i];
            if (std::isnan(cell)) continue;
            cells.rows.push_back(static_cast<std::int64_t>(i));
            cells.cols.push_back(static_cast<std::int64_t>(j));
            cells.values.push_back(cell);
        }
    }
    return cells;
}

Cells summed_pairs(std::span<const std::int64_t> date, std::span<const std::int64_t> stock,
                   std::span<const double> weight, std::size_t n_dates, std::size_t n_stocks) {
    const std::size_t n = weight.size();
    require(date.size() == n && stock.size() == n, "dates, stocks and weights differ in length");
    for (std::size_t i = 0; i < n; ++i) {
        require(date[i] >= 0 && at(date[i]) < n_dates, "date position out of range");
        require(stock[i] >= 0 && at(stock[i]) < n_stocks, "stock position out of range");
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    order = stable_by_key(stable_by_key(order, stock, n_stocks), date, n_dates);

    Cells cells;
    for (const std::size_t i : order) {
        if (cells.rows.empty() || cells.rows.back() != date[i] || cells.cols.back() != stock[i]) {
            cells.rows.push_back(date[i]);
            cells.cols.push_back(stock[i]);
            cells.values.push_back(0.0);
        }
        if (!std::isnan(weight[i])) cells.values.back() += weight[i];
    }
    return cells;
}

}  // namespace kestrum::core

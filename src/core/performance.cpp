/*
 * Computes return aggregates over NaN-marked data: weighted sums per panel row or per group code,
 * element-wise accumulation, daily rates from annual ones, daily returns from sparse valuations,
 * and the listing of non-NaN cells. Sums skip missing products, while accumulation lets NaN
 * through. valuation_returns gives a 0 return to each day it cannot measure.
 */
#include "core/performance.hpp"

#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {
}

std::vector<double> weighted_row_sums(PanelView weights, PanelView returns) {
    require_shape("returns", returns, weights.rows, weights.cols);
    std::vector<double> sums(weights.rows, 0.0);
    // Columns are the outer loop, so each weight column and return column is read contiguously.
    // sums[t] collects at most one product per column.
    for (std::size_t c = 0; c < weights.cols; ++c) {
        const auto w = weights.column(c);
        const auto r = returns.column(c);
        for (std::size_t t = 0; t < weights.rows; ++t) {
            const double product = w[t] * r[t];
            if (!std::isnan(product)) sums[t] += product;
        }
    }
    return sums;
}

std::vector<double> weighted_sums_by_code(std::span<const double> weights,
                                          std::span<const double> returns,
                                          std::span<const std::int64_t> codes, std::size_t n_codes) {
    require_length("weights", weights.size(), codes.size());
    require_length("returns", returns.size(), codes.size());
    // Whether a code has rows is kept apart from its sum: a sum that became NaN (+inf meeting
    // -inf) stays NaN instead of passing for a code without rows.
    std::vector<double> sums(n_codes, 0.0);
    // A code is marked even when its only products are NaN, so such a code ends at 0 rather than
    // NaN. For codes {0, 0, 2, 3} with n_codes 5, only codes 1 and 4 end NaN.
    std::vector<bool> carried(n_codes, false);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Each code is checked against n_codes before it indexes sums and carried.
        require_code("codes", codes[i], n_codes);
        const auto code = static_cast<std::size_t>(codes[i]);
        carried[code] = true;
        const double product = weights[i] * returns[i];
        if (!std::isnan(product)) sums[code] += product;
    }
    for (std::size_t code = 0; code < n_codes; ++code)
        if (!carried[code]) sums[code] = kMissing;
    return sums;
}

void add_values(std::span<double> acc, std::span<const double> values) {
    require_length("values", values.size(), acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += values[i];
}

void add_weighted(std::span<double> acc, std::span<const double> member, double weight) {
    require_length("member", member.size(), acc.size());
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * member[i];
}

std::vector<double> daily_returns_from_annual(std::span<const double> annual_rates) {
    constexpr double kOneDay = 1.0 / 365.0;
    std::vector<double> daily(annual_rates.size());
    // last starts missing, so days before the first usable rate stay NaN.
    double last = kMissing;
    for (std::size_t i = 0; i < annual_rates.size(); ++i) {
        // (1 + a)^(1/365) - 1 compounds back to a over 365 days. A NaN rate, or one below -1 whose
        // fractional power has no real value, gives NaN, and the previous daily rate is reused.
        const double rate = std::pow(1.0 + annual_rates[i], kOneDay) - 1.0;
        if (!std::isnan(rate)) last = rate;
        daily[i] = last;
    }
    return daily;
}

std::vector<double> valuation_returns(std::span<const std::int64_t> valuation_days,
                                      std::span<const double> prices, std::int64_t pre_day,
                                      std::span<const std::int64_t> days) {
    require_length("prices", prices.size(), valuation_days.size());
    std::vector<std::pair<std::int64_t, double>> valued;
    valued.reserve(prices.size());
    for (std::size_t i = 0; i < prices.size(); ++i)
        if (!std::isnan(prices[i])) valued.emplace_back(valuation_days[i], prices[i]);
    // The stable sort keeps same-day valuations in input order. price_on takes the last entry not
    // after the day, so the last of them wins.
    std::stable_sort(valued.begin(), valued.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto price_on = [&](std::int64_t day) {
        const auto after = std::upper_bound(valued.begin(), valued.end(), day,
                                            [](std::int64_t d, const auto& v) { return d < v.first; });
        // upper_bound finds the first valuation after day. The entry before it is the latest on or
        // before day; if there is none, the price is NaN.
        return after == valued.begin() ? kMissing : std::prev(after)->second;
    };

    std::vector<double> returns(days.size(), 0.0);
    double previous = price_on(pre_day);
    for (std::size_t i = 0; i < days.size(); ++i) {
        const double price = price_on(days[i]);
        const double change = price / previous - 1.0;
        // A NaN price on either side makes change NaN and leaves the 0. previous still moves to
        // this price, so the day after a missing price also gets 0. With 100 before, then 102 and
        // 101, the returns 0.02 and 101/102 - 1 telescope to 101/100.
        if (!std::isnan(change)) returns[i] = change;
        previous = price;
    }
    return returns;
}

Cells present_cells(PanelView panel) {
    Cells cells;
    // Rows are the outer loop, so cells come out row by row even though the storage is
    // column-major.
    for (std::size_t r = 0; r < panel.rows; ++r) {
        for (std::size_t c = 0; c < panel.cols; ++c) {
            const double value = panel(r, c);
            if (std::isnan(value)) continue;
            cells.rows.push_back(static_cast<std::int64_t>(r));
            cells.cols.push_back(static_cast<std::int64_t>(c));
            cells.values.push_back(value);
        }
    }
    return cells;
}

}  // namespace kestrum::core

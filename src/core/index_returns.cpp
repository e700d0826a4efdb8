/*
 * Turns an index source's data into daily returns: annual rates into compounded daily rates
 * carried forward, and sparse valuations into returns between requested days, each day priced by
 * the last valid valuation on or before it.
 */
#include "core/index_returns.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

std::vector<double> daily_returns_from_annual(std::span<const double> annual_rates) {
    constexpr double kOneDay = 1.0 / 365.0;
    std::vector<double> daily(annual_rates.size());
    double last = kMissing;
    for (std::size_t i = 0; i < annual_rates.size(); ++i) {
        // A NaN rate, or a rate below -1 whose negative base pow cannot raise to 1/365, gives NaN
        // and keeps the last rate.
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
    // Stable, so of several valuations on one day the last listed is the one the lookup below
    // returns.
    std::stable_sort(valued.begin(), valued.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto price_on = [&](std::int64_t day) {
        // upper_bound finds the first valuation after day; the one before it is the latest on or
        // before day, or none when all are later.
        const auto after = std::upper_bound(valued.begin(), valued.end(), day,
                                            [](std::int64_t d, const auto& v) { return d < v.first; });
        return after == valued.begin() ? kMissing : std::prev(after)->second;
    };

    std::vector<double> returns(days.size(), 0.0);
    double previous = price_on(pre_day);
    for (std::size_t i = 0; i < days.size(); ++i) {
        const double price = price_on(days[i]);
        // NaN when either price is missing, in which case the 0 already in place stays.
        const double change = price / previous - 1.0;
        if (!std::isnan(change)) returns[i] = change;
        // previous takes even a missing price; with ascending days, once a price is found every
        // later day has one too.
        previous = price;
    }
    return returns;
}

}  // namespace kestrum::core

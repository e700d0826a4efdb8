#pragma once

// Daily returns of an index from what its source publishes: an annual yield, or valuations on
// the days it was valued.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum::core {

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

}  // namespace kestrum::core

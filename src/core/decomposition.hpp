#pragma once

#include <span>
#include <vector>

namespace kestrum::core {

// The factors that take leverage out of the portfolio weights, one per date: 1 / ratio, and 1 on
// a date whose ratio is 0 or missing (no leverage known for it).
std::vector<double> leverage_multipliers(std::span<const double> ratios);

// The daily return of a category held through several indexes, in place: the members' weighted
// return sums over their total weight, or 0 on every date when that weight is 0.
void category_returns(std::span<double> weighted_sums, double total_weight);

// Sum over the dates of value * coefficient: a daily term linked into its period value. A missing
// value makes the period value missing.
double linked_sum(std::span<const double> values, std::span<const double> coefficients);

// Period values of the decomposition of a portfolio's return, every input on the same dates:
// p and b the daily total returns, hp and hb the daily holding returns, m the leverage
// multipliers, cp and cb the linking coefficients of each side.
struct PeriodReturns {
    double p_return;
    double b_return;
    double b_holding_return;
    double b_look_through_impact;
    double p_holding_return;
    double trading_return;
    double p_leverage_return;
};

PeriodReturns period_returns(std::span<const double> p, std::span<const double> b,
                             std::span<const double> hp, std::span<const double> hb,
                             std::span<const double> m, std::span<const double> cp,
                             std::span<const double> cb);

}  // namespace kestrum::core

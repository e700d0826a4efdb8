#pragma once

#include <span>
#include <stdexcept>
#include <vector>

namespace kestrum::core {

// A side whose returns cannot be linked: its growth over the period is negative, or one of its
// daily returns loses more than everything.
class NegativeGrowth : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Product of (1 + r) over the days; missing days count as a factor of 1.
double growth_factor(std::span<const double> returns);

// Carino's logarithmic linking coefficients of two return series of equal length, date by date.
// Throws NegativeGrowth when either side's growth factor is below 0 or a daily return is below -1,
// the portfolio side first.
std::vector<double> linking_coefficients(std::span<const double> p_returns,
                                         std::span<const double> b_returns);

}  // namespace kestrum::core

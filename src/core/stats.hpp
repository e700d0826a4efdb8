#pragma once

#include <span>

namespace kestrum::core {

// Sample standard deviation (n - 1) over the present values; NaN with fewer than two.
double sample_std(std::span<const double> values);

// Sample covariance (n - 1) over the positions where both values are present; NaN with fewer
// than two such positions.
double sample_cov(std::span<const double> x, std::span<const double> y);

}  // namespace kestrum::core

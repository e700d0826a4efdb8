/*
 * Builds a piecewise-linear curve once, from points sorted by x with NaN last and slopes computed
 * per segment, then evaluates points by a binary search for their segment, extrapolating along the
 * end segments.
 */
#include "core/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/checks.hpp"

namespace kestrum::core {

namespace {

// numpy's order of floats: NaN after every number.
bool nan_last_less(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace

LinearCurve::LinearCurve(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) throw std::invalid_argument("x and y arrays must be equal in length");
    if (x.size() < 2) throw TooFewPoints();
    // Sorting indices rather than values keeps each y with its own x.
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return nan_last_less(x[a], x[b]); });
    x_.reserve(x.size());
    y_.reserve(y.size());
    for (std::size_t i : order) {
        x_.push_back(x[i]);
        y_.push_back(y[i]);
    }
    // Dividing once per segment gives the same bits as dividing per evaluation.
    slope_.resize(x_.size() - 1);
    // Repeated x make a zero denominator, so such a segment's slope is infinite or NaN.
    for (std::size_t k = 0; k + 1 < x_.size(); ++k) slope_[k] = (y_[k + 1] - y_[k]) / (x_[k + 1] - x_[k]);
}

std::size_t LinearCurve::segment(double x) const {
    const auto it = std::lower_bound(x_.begin(), x_.end(), x, nan_last_less);
    // lower_bound gives the first knot not below x, and clamping to 1..n-1 keeps the segment
    // inside the curve: with knots 0, 1, 2, x = 1 gives segment 0, x = -5 segment 0 and x = 5
    // segment 1, while a NaN x is placed after every number.
    const auto hi = std::clamp<std::size_t>(static_cast<std::size_t>(it - x_.begin()), 1, x_.size() - 1);
    return hi - 1;
}

double LinearCurve::operator()(double x) const {
    const std::size_t k = segment(x);
    return slope_[k] * (x - x_[k]) + y_[k];
}

void LinearCurve::evaluate(std::span<const double> x, std::span<double> out) const {
    // out must be exactly as long as x.
    require_length("out", out.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = (*this)(x[i]);
}

}  // namespace kestrum::core

#pragma once

// Linear interpolation with linear extrapolation, bit for bit as SciPy's
// interp1d(x, y, kind="linear", fill_value="extrapolate") computes it: build a curve once, then
// evaluate it at any number of points.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

namespace kestrum::core {

// A curve needs two points to define a line; fewer is the caller's error.
class TooFewPoints : public std::invalid_argument {
public:
    TooFewPoints() : std::invalid_argument("x and y arrays must have at least 2 entries") {}
};

class LinearCurve {
public:
    // Points (x[i], y[i]). The points are put in ascending order of x by a stable sort that places
    // missing x last, as numpy's mergesort does; repeated x keep their given order. Throws
    // std::invalid_argument when the lengths differ, TooFewPoints below two points.
    LinearCurve(std::span<const double> x, std::span<const double> y);

    // The segment of a point is found by a left-sided search among the sorted x, clipped to the
    // first and the last segment: a point on a knot takes the segment on its left, points beyond
    // either end extend the end segments. The value is slope * (x - x_lo) + y_lo with
    // slope = (y_hi - y_lo) / (x_hi - x_lo), so a missing y spoils only the segments that end
    // in it, and a missing point gives a missing value.
    double operator()(double x) const;
    void evaluate(std::span<const double> x, std::span<double> out) const;

    std::size_t size() const { return x_.size(); }
    std::span<const double> x() const { return x_; }
    std::span<const double> y() const { return y_; }

private:
    std::size_t segment(double x) const;

    std::vector<double> x_, y_;
    std::vector<double> slope_;  // slope_[k] of the segment from point k to point k + 1
};

}  // namespace kestrum::core

#pragma once

#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/matrix.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// The float64 values of a Series (or any 1-d array-like), without a copy when they already are
// float64. Keeps the array alive as long as the view is used.
class SeriesValues {
public:
    explicit SeriesValues(py::handle series);
    std::span<const double> span() const { return {array_.data(), static_cast<std::size_t>(array_.size())}; }
    std::size_t size() const { return static_cast<std::size_t>(array_.size()); }

private:
    py::array_t<double, py::array::c_style | py::array::forcecast> array_;
};

// The float64 cells of a DataFrame as a column-major panel: no copy for a frame held in one
// float64 block, which is how pandas stores a numeric table.
class FrameValues {
public:
    explicit FrameValues(py::handle frame);
    core::PanelView view() const { return view_; }

private:
    py::array_t<double, py::array::f_style | py::array::forcecast> array_;
    core::PanelView view_;
};

// numpy arrays that take over a C++ buffer instead of copying it.
py::array_t<double> to_array(std::vector<double>&& values);
py::array_t<double> to_array(core::Panel&& panel);

py::object make_series(std::vector<double>&& values, py::handle index, py::handle name = py::none());
py::object make_frame(core::Panel&& panel, py::handle index, py::handle columns);

// The labels pandas arithmetic combines two axes into: the left one when both hold the same labels,
// else their outer join.
py::object aligned_labels(py::handle left, py::handle right);

// The name pandas gives the result of an operation on two named objects: the shared name, or None.
py::object shared_name(py::handle left, py::handle right);

}  // namespace kestrum::bridge

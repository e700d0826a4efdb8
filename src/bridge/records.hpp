#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/panel.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// The float64 cells of a DataFrame record by record: a panel with one column per row of the frame
// and one row per frame column. No copy when pandas already hands its values out row-major. The
// checks of FrameValues.
class RecordValues {
public:
    explicit RecordValues(py::handle frame, const char* what = "values");
    core::PanelView view() const { return view_; }

private:
    py::array_t<double, py::array::c_style | py::array::forcecast> array_;
    core::PanelView view_;
};

}  // namespace kestrum::bridge

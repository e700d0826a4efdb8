// kestrum._core_testing: core entry points that no shipped module exposes as such, built only with
// the tests so that Python can compare them with the libraries they reproduce.
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/interpolation.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> linear_curve(const Array& x, const Array& y, const Array& points) {
    const kestrum::core::LinearCurve curve({x.data(), static_cast<std::size_t>(x.size())},
                                           {y.data(), static_cast<std::size_t>(y.size())});
    py::array_t<double> out(points.size());
    curve.evaluate({points.data(), static_cast<std::size_t>(points.size())},
                   {out.mutable_data(), static_cast<std::size_t>(out.size())});
    return out;
}

}  // namespace

PYBIND11_MODULE(_core_testing, m) {
    m.def("linear_curve", &linear_curve, py::arg("x"), py::arg("y"), py::arg("points"),
          "The core's linear curve through (x, y), evaluated at the points.");
}

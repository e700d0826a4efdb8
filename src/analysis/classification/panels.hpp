#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::classification {

namespace py = pybind11;

py::tuple classify_by_asset_type(py::handle weights, py::handle returns, py::handle concerned_dates);
py::tuple classify_by_transaction_type(py::handle weights, py::handle returns,
                                       py::handle concerned_dates);
py::tuple classify_by_industry(py::handle weights, py::handle returns, py::handle concerned_dates,
                               py::handle standard);

}  // namespace kestrum::classification

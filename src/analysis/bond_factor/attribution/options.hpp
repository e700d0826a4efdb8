#pragma once

// Put and call exercise dates of a bond list.

#include <pybind11/pybind11.h>

namespace kestrum::attribution {

namespace py = pybind11;

py::object collect_option_info(py::handle bond_list);
py::object find_future_exec_date(py::handle option_info, py::handle date);

}  // namespace kestrum::attribution

#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// A parameter that must be a pandas Series / DataFrame (a subclass will do): TypeError naming the
// parameter otherwise, before any work reads it.
void require_series(py::handle value, const char* parameter);
void require_frame(py::handle value, const char* parameter);

}  // namespace kestrum::bridge

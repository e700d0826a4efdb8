#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// target[key] = value. pandas takes a frame whose reference count is as low as a temporary's for
// a chained assignment and warns; called from C++ the frame lacks the reference Python's own
// evaluation stack holds during `frame[key] = value`, so the call holds one.
void set_item(py::handle target, py::handle key, py::handle value);

}  // namespace kestrum::bridge

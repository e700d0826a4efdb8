#pragma once

// The module's call timing decorator.

#include <string>

#include <pybind11/pybind11.h>

namespace kestrum::attribution {

namespace py = pybind11;

// A wrapper that calls `func` with whatever it is given and, whether the call returns or raises,
// writes "<qualified_name> cost <seconds> seconds" through logging.debug, the seconds being the
// difference of two time.time() readings. Placed in a class it still binds as a method.
py::object timed(py::object func, std::string qualified_name);

// timed(func, func.__qualname__).
py::object profile(py::object func);

}  // namespace kestrum::attribution

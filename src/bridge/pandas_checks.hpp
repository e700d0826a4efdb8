#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// A parameter that must be a pandas Series / DataFrame (a subclass will do): TypeError naming the
// parameter otherwise, before any work reads it.
void require_series(py::handle value, const char* parameter);
void require_frame(py::handle value, const char* parameter);

// An `assert` that two indexes hold the same labels in the same order, compared element by element
// as pandas compares them (indexes of different lengths are its ValueError): AssertionError
// without a message otherwise. Skipped, like an assert statement, when Python runs optimised.
void assert_same_labels(py::handle left_index, py::handle right_index);

}  // namespace kestrum::bridge

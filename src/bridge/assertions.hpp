#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// Whether `assert` statements run: not when Python runs optimised (-O).
bool assertions_enabled();

// An `assert` that two indexes hold the same labels in the same order, compared element by element
// as pandas compares them (indexes of different lengths are its ValueError): AssertionError
// without a message otherwise. Skipped, like an assert statement, when Python runs optimised.
void assert_same_labels(py::handle left_index, py::handle right_index);

}  // namespace kestrum::bridge

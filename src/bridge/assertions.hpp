#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// Whether `assert` statements run: not when Python runs optimised (-O).
bool assertions_enabled();

// An `assert` that two indexes hold the same labels in the same order, compared element by element
// as pandas compares them: AssertionError without a message otherwise. Indexes of different
// lengths cannot be compared (pandas' ValueError): ValueError naming both parameters. Skipped,
// like an assert statement, when Python runs optimised.
void assert_same_labels(py::handle left_index, const char* left, py::handle right_index, const char* right);

}  // namespace kestrum::bridge

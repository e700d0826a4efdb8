#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

// Raises `exception_type(args...)` as a Python exception.
template <typename... Args>
[[noreturn]] void raise(const py::handle& exception_type, Args&&... args) {
    py::object instance = exception_type(std::forward<Args>(args)...);
    PyErr_SetObject(exception_type.ptr(), instance.ptr());
    throw py::error_already_set();
}

template <Name class_name>
const py::object& package_exception() {
    return imported_attr<"kestrum.exceptions", class_name>();
}

[[noreturn]] void raise_invalid_input(std::string_view message);
[[noreturn]] void raise_no_data(std::string_view message);
[[noreturn]] void raise_missing_data(std::string_view label, py::handle identifiers = py::none(),
                                     py::handle dates = py::none());
[[noreturn]] void raise_not_implemented(py::handle value);

// A failed lookup, as pandas reports it: KeyError carrying the key, and for labels that a table
// lacks KeyError("[...] not in index").
[[noreturn]] void raise_key_error(py::handle key);
[[noreturn]] void raise_not_in_index(const py::list& missing_labels);

// Lets the numeric core's own exceptions reach Python as the documented exceptions of the module
// that registers it (a float division by zero, the package's AnalysisError, ...), so that call
// sites need not catch them. Called once from each module's init.
void register_core_errors();

// str(value) as UTF-8, for messages and log lines: a character without a UTF-8 form (a lone
// surrogate) becomes U+FFFD, so that writing about a value never fails.
std::string text_of(py::handle value);

}  // namespace kestrum::bridge

#include "bridge/errors.hpp"

namespace kestrum::bridge {

namespace {
py::str text(std::string_view message) { return {message.data(), message.size()}; }
}  // namespace

void raise_analysis_error(std::string_view message) {
    raise(package_exception<"AnalysisError">(), text(message));
}

void raise_invalid_input(std::string_view message) {
    raise(package_exception<"InvalidInput">(), text(message));
}

void raise_no_data(std::string_view message) {
    raise(package_exception<"NoData">(), text(message));
}

void raise_missing_data(std::string_view label, py::handle identifiers, py::handle dates) {
    raise(package_exception<"MissingData">(), text(label), identifiers, dates);
}

void raise_not_implemented(py::handle value) {
    raise(py::handle(PyExc_NotImplementedError), value);
}

void require_exact_type(py::handle value, const char* parameter, PyTypeObject* expected) {
    if (Py_TYPE(value.ptr()) == expected) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 parameter, expected->tp_name, Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace kestrum::bridge

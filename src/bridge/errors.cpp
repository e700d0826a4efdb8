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

std::string text_of(py::handle value) {
    py::str text(value);
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return {utf8, static_cast<std::size_t>(size)};
    PyErr_Clear();
    // UTF-16 carries a lone surrogate through encoding, and its decoder replaces it.
    py::str replaced = text.attr("encode")("utf-16", "surrogatepass").attr("decode")("utf-16", "replace");
    return replaced.cast<std::string>();
}

void require_exact_type(py::handle value, const char* parameter, PyTypeObject* expected) {
    if (Py_TYPE(value.ptr()) == expected) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 parameter, expected->tp_name, Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace kestrum::bridge

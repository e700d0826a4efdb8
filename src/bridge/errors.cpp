/*
 * Raises the package's exceptions and Python's built-in ones from C++, and maps the numeric core's
 * C++ exceptions onto Python ones. Each raise helper builds the instance, sets it as the pending
 * error and throws py::error_already_set. The translator installed by register_core_errors runs
 * when a core exception leaves a bound function of the registering module.
 */
#include "bridge/errors.hpp"

#include <exception>

#include "core/linking.hpp"
#include "core/pricing.hpp"

namespace kestrum::bridge {

namespace {
py::str text(std::string_view message) { return {message.data(), message.size()}; }

constexpr const char* kNegativeGrowth = "组合日收益率小于负1, 无法分析";

// Used inside the translator, where nothing may throw: if building the instance fails, that
// failure is restored as the pending Python error instead.
void set_package_error(const py::object& type, const char* message) {
    try {
        PyErr_SetObject(type.ptr(), type(py::str(message)).ptr());
    } catch (py::error_already_set& e) {
        e.restore();
    }
}
}  // namespace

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

void raise_key_error(py::handle key) { raise(py::handle(PyExc_KeyError), key); }

void raise_not_in_index(const py::list& missing_labels) {
    raise_key_error(py::str(missing_labels) + py::str(" not in index"));
}

void register_core_errors() {
    // An exception matched by neither catch propagates out of the lambda, so pybind11 tries its
    // next translator.
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            // A null exception_ptr is skipped and leaves no error set.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const core::ZeroFrequency& e) {
            PyErr_SetString(PyExc_ZeroDivisionError, e.what());
        } catch (const core::NegativeGrowth&) {
            set_package_error(package_exception<"AnalysisError">(), kNegativeGrowth);
        }
    });
}

std::string text_of(py::handle value) {
    py::str text(value);
    Py_ssize_t size = 0;
    // When the fast UTF-8 conversion fails, as it does for a lone surrogate, the error it set is
    // cleared before the fallback below.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return {utf8, static_cast<std::size_t>(size)};
    PyErr_Clear();
    // UTF-16 carries a lone surrogate through encoding, and its decoder replaces it.
    py::str replaced = text.attr("encode")("utf-16", "surrogatepass").attr("decode")("utf-16", "replace");
    return replaced.cast<std::string>();
}

}  // namespace kestrum::bridge

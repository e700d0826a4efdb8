/*
 * Checks the arguments handed in from Python, each raising a Python exception that names the
 * parameter before any value is read. The type checks either test isinstance against pandas
 * classes fetched through imported_attr or compare the exact Python type. The MultiIndex check
 * reads the value's index and counts its names. The ordering check asks pandas for monotonicity
 * and, only when that fails, finds the first falling pair with numpy. Errors are set with
 * PyErr_Format and carried out as py::error_already_set, so pybind11 passes on the exception
 * already set.
 */
#include "bridge/arguments.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::bridge {

namespace {

// Shared by the pandas checks: isinstance accepts subclasses, unlike require_exact_type, and
// %.200s caps each name in the message at 200 bytes.
void require_instance(py::handle value, const char* parameter, const py::object& kind, const char* expected) {
    if (py::isinstance(value, kind)) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 parameter, expected, Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace

void require_series(py::handle value, const char* parameter) {
    require_instance(value, parameter, imported_attr<"pandas", "Series">(), "pandas.Series");
}

void require_frame(py::handle value, const char* parameter) {
    require_instance(value, parameter, imported_attr<"pandas", "DataFrame">(), "pandas.DataFrame");
}

void require_series(std::initializer_list<Named> arguments) {
    for (const Named& argument : arguments) require_series(argument.value, argument.parameter);
}

void require_frames(std::initializer_list<Named> arguments) {
    for (const Named& argument : arguments) require_frame(argument.value, argument.parameter);
}

void require_multiindex(py::handle value, const char* parameter, std::size_t levels) {
    py::object index = value.attr("index");
    if (!py::isinstance(index, imported_attr<"pandas", "MultiIndex">())) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' needs a MultiIndex, got %.200s", parameter,
                     Py_TYPE(index.ptr())->tp_name);
        throw py::error_already_set();
    }
    // The level count is the length of the index's names, one entry per level whether named or
    // not. With levels 0 any count passes; for example, levels 3 and a two-level index give "needs
    // a MultiIndex of 3 levels, got 2".
    const std::size_t found = py::len(index.attr("names"));
    if (levels == 0 || found == levels) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' needs a MultiIndex of %zu levels, got %zu", parameter, levels,
                 found);
    throw py::error_already_set();
}

void require_multiindex_series(py::handle value, const char* parameter) {
    require_series(value, parameter);
    require_multiindex(value, parameter);
}

void require_ascending(py::handle labels, const char* parameter) {
    // Fewer than two labels are always in order, and is_monotonic_increasing allows equal
    // neighbours, so only a strict fall reaches the search below.
    if (py::len(labels) < 2 || labels.attr("is_monotonic_increasing").cast<bool>()) return;
    std::string detail;
    try {
        py::object values = numpy().attr("asarray")(labels);
        // Each label is set against its predecessor: for [1, 3, 2], later is [3, 2] and earlier is
        // [1, 3]. later < earlier gives [False, True], so flatnonzero yields [1] and the message
        // reads "2 comes after 3".
        py::object later = values[py::slice(1, {}, {})], earlier = values[py::slice({}, -1, {})];
        py::object falling = numpy().attr("flatnonzero")(later.attr("__lt__")(earlier));
        if (py::len(falling)) {
            const auto i = falling[py::int_(0)].cast<py::ssize_t>();
            // Position i of the shifted arrays is the pair (labels[i], labels[i+1]), so the later
            // label of the first falling pair is at i + 1.
            detail = ": " + text_of(labels[py::int_(i + 1)]) + " comes after " + text_of(labels[py::int_(i)]);
        }
    } catch (py::error_already_set&) {
        // Labels that do not compare with one another: the requirement alone says what is wrong.
    }
    throw py::value_error(std::string(parameter) + " must be in ascending order" + detail);
}

void require_exact_type(py::handle value, const char* parameter, PyTypeObject* expected, bool explain_subclass) {
    PyTypeObject* found = Py_TYPE(value.ptr());
    if (found == expected) return;
    // PyType_IsSubtype tells a subclass instance from an unrelated type, so the extra sentence
    // appears only for a subclass; None is never the exact type and fails above.
    const char* why = explain_subclass && PyType_IsSubtype(found, expected)
                          ? ". Subclasses of built-in types are rejected."
                          : "";
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s", parameter,
                 expected->tp_name, found->tp_name, why);
    throw py::error_already_set();
}

}  // namespace kestrum::bridge

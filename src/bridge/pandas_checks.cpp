/*
 * Checks of arguments and labels that raise Python exceptions in the same form as Python code
 * would. The kind checks go through `PyObject_IsInstance`, so subclasses pass. The label check
 * behaves like an `assert` statement.
 */
#include "bridge/pandas_checks.hpp"

#include "bridge/modules.hpp"

namespace kestrum::bridge {

namespace {

void require_instance(py::handle value, const char* parameter, const py::object& kind, const char* kind_name) {
    const int is = PyObject_IsInstance(value.ptr(), kind.ptr());
    // A negative result means `isinstance` itself raised; that error is raised as it stands.
    if (is < 0) throw py::error_already_set();
    if (is) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 parameter, kind_name, Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace

void require_series(py::handle value, const char* parameter) {
    require_instance(value, parameter, imported_attr<"pandas", "Series">(), "pandas.Series");
}

void require_frame(py::handle value, const char* parameter) {
    require_instance(value, parameter, imported_attr<"pandas", "DataFrame">(), "pandas.DataFrame");
}

void assert_same_labels(py::handle left_index, py::handle right_index) {
    // `sys.flags.optimize` is nonzero under `-O`, where Python also skips assert statements.
    if (imported<"sys">().attr("flags").attr("optimize").cast<long>() != 0) return;
    // `__eq__` compares element by element and returns a boolean array, which `all` reduces to one
    // value.
    py::object equal = left_index.attr("__eq__")(right_index);
    if (!py::bool_(equal.attr("all")())) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

}  // namespace kestrum::bridge

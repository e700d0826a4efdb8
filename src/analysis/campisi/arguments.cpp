#include "analysis/campisi/campisi.hpp"

namespace kestrum::campisi {

namespace {

void require_instance(py::handle value, const char* parameter, const py::object& type) {
    if (py::isinstance(value, type)) return;
    PyErr_Format(PyExc_TypeError, "%s must be a pandas %s, got %.200s", parameter,
                 py::str(type.attr("__name__")).cast<std::string>().c_str(), Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace

void require_frame(py::handle value, const char* parameter) {
    require_instance(value, parameter, bridge::imported_attr<"pandas", "DataFrame">());
}

void require_series(py::handle value, const char* parameter) {
    require_instance(value, parameter, bridge::imported_attr<"pandas", "Series">());
}

void require_record_frame(py::handle value, const char* parameter) {
    require_frame(value, parameter);
    py::object index = value.attr("index");
    if (!py::isinstance(index, bridge::imported_attr<"pandas", "MultiIndex">()) || py::len(index.attr("names")) != 2) {
        PyErr_Format(PyExc_TypeError, "%s must be indexed by two levels: bond identifier and date", parameter);
        throw py::error_already_set();
    }
}

}  // namespace kestrum::campisi

#include "analysis/campisi/campisi.hpp"

namespace kestrum::campisi {

void require_record_frame(py::handle value, const char* parameter) {
    require_frame(value, parameter);
    py::object index = value.attr("index");
    const py::object& multi_index = bridge::imported_attr<"pandas", "MultiIndex">();
    if (py::isinstance(index, multi_index) && py::len(index.attr("names")) == 2) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' needs two index levels, bond identifier and date", parameter);
    throw py::error_already_set();
}

}  // namespace kestrum::campisi

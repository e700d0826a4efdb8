#include "bridge/assertions.hpp"

#include "bridge/modules.hpp"

namespace kestrum::bridge {

bool assertions_enabled() { return imported<"sys">().attr("flags").attr("optimize").cast<long>() == 0; }

void assert_same_labels(py::handle left_index, py::handle right_index) {
    if (!assertions_enabled()) return;
    py::object equal = left_index.attr("__eq__")(right_index);
    if (!py::bool_(equal.attr("all")())) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

}  // namespace kestrum::bridge

/*
 * Performs target[key] = value through PyObject_SetItem while holding an extra reference to
 * target.
 */
#include "bridge/assignment.hpp"

namespace kestrum::bridge {

void set_item(py::handle target, py::handle key, py::handle value) {
    const py::object held = py::reinterpret_borrow<py::object>(target);
    if (PyObject_SetItem(held.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace kestrum::bridge

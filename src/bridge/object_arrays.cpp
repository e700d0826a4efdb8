/*
 * Gives C++ per-item access to numpy object arrays. `ObjectColumn` owns a private copy whose slots
 * it can replace, `ObjectView` reads a contiguous object array without writing to it, and
 * `is_missing` classifies single items read from either.
 */
#include "bridge/object_arrays.hpp"

#include <cmath>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

ObjectColumn::ObjectColumn(py::handle values) {
    // `copy=True` makes sure that `set` never writes into the caller's Series or array.
    py::object copy = numpy().attr("array")(values, "dtype"_a = "O", "copy"_a = true);
    array_ = py::reinterpret_borrow<py::array>(copy);
    if (array_.ndim() != 1) throw py::value_error("expected one-dimensional values");
    // `items_` is read only after this, so it points into whichever array is finally held.
    if (!(array_.flags() & py::array::c_style)) array_ = numpy().attr("ascontiguousarray")(array_);
    items_ = static_cast<PyObject**>(array_.mutable_data());
    size_ = static_cast<std::size_t>(array_.size());
}

ObjectView::ObjectView(py::handle values) {
    py::object array = numpy().attr("ascontiguousarray")(values, "dtype"_a = "O");
    array_ = py::reinterpret_borrow<py::array>(array);
    if (array_.ndim() != 1) throw py::value_error("expected one-dimensional values");
    items_ = static_cast<PyObject* const*>(array_.data());
    size_ = static_cast<std::size_t>(array_.size());
}

void ObjectColumn::set(std::size_t i, py::handle value) {
    PyObject* old = items_[i];
    // The new reference is taken before the old one is dropped, so setting a slot to the object it
    // already holds cannot free that object in between.
    items_[i] = py::reinterpret_borrow<py::object>(value).release().ptr();
    Py_XDECREF(old);
}

bool is_missing(py::handle value) {
    if (value.is_none()) return true;
    if (PyUnicode_Check(value.ptr())) return false;
    if (PyFloat_Check(value.ptr())) return std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
    // Strings and floats are settled above without calling pandas. For anything else, only a
    // scalar answer (a Python bool or a `numpy.bool_`) counts; a list-like value gets an array
    // back from `isna` and reads as not missing.
    py::object missing = imported_attr<"pandas", "isna">()(value);
    return PyBool_Check(missing.ptr()) || py::isinstance(missing, imported_attr<"numpy", "bool_">())
               ? missing.cast<bool>()
               : false;
}

}  // namespace kestrum::bridge

#pragma once

#include <cstddef>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// A new one-dimensional numpy object array holding the items of `values` (a Series, an array, a
// list), whose items can be read and replaced from C++.
class ObjectColumn {
public:
    explicit ObjectColumn(py::handle values);

    std::size_t size() const { return size_; }
    py::handle operator[](std::size_t i) const { return items_[i]; }
    void set(std::size_t i, py::handle value);
    const py::array& array() const { return array_; }

private:
    py::array array_;
    PyObject** items_ = nullptr;
    std::size_t size_ = 0;
};

// The items of a Series or array of objects, read in place (converted once when they are not
// held as objects).
class ObjectView {
public:
    explicit ObjectView(py::handle values);

    std::size_t size() const { return size_; }
    py::handle operator[](std::size_t i) const { return items_[i]; }

private:
    py::array array_;
    PyObject* const* items_ = nullptr;
    std::size_t size_ = 0;
};

// Whether a scalar is missing as pandas.isna sees it (None, NaN, NaT, pd.NA).
bool is_missing(py::handle value);

}  // namespace kestrum::bridge

#pragma once

#include <span>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/panel.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// `values` as a numpy array of the element type and layout `Array` names (pybind11's
// py::array_t<T, flags>), converted only when it is not one already.
template <typename Array>
Array ensured(py::handle values) {
    auto array = Array::ensure(values);
    if (!array) throw py::error_already_set();
    return array;
}
template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Python's truth of a value (`if value:`), with its exception when the value has none.
inline bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// The float64 values of a Series (or an Index), without a copy when they already are float64, kept
// alive as long as the view is used. TypeError for anything that is not one-dimensional (a
// DataFrame) and for values that are no numbers (text, dates); missing values (NaN, None, pd.NA)
// read as NaN. `what` names the values in messages.
class SeriesValues {
public:
    explicit SeriesValues(py::handle series, const char* what = "values");
    std::span<const double> span() const { return {array_.data(), size()}; }
    std::size_t size() const { return static_cast<std::size_t>(array_.size()); }
    // ValueError unless the Series has `length` values.
    void require_length(std::size_t length) const;

private:
    CArray<double> array_;
    const char* what_;
};

// ValueError unless two Series that one kernel walks together have equal lengths.
void require_same_length(const SeriesValues& a, const SeriesValues& b);

// The float64 cells of a DataFrame as a column-major panel: no copy for a frame held in one
// float64 block, which is how pandas stores a numeric table. TypeError for anything but a
// DataFrame, and the value checks of SeriesValues.
class FrameValues {
public:
    explicit FrameValues(py::handle frame, const char* what = "values");
    core::PanelView view() const { return view_; }
    // ValueError unless the frame has `rows` rows and `cols` columns.
    void require_shape(std::size_t rows, std::size_t cols) const;

private:
    py::array_t<double, py::array::f_style | py::array::forcecast> array_;
    core::PanelView view_;
    const char* what_;
};

// The float64 values of a Series or DataFrame (`what` names it), after the value checks of the
// views, as a numpy array of the layout `Array` asks for.
py::object float64_values(py::handle pandas_object, const char* what);
template <typename Array>
Array float64_array(py::handle pandas_object, const char* what) {
    return ensured<Array>(float64_values(pandas_object, what));
}

// The float64 cells of a DataFrame record by record: a panel with one column per row of the frame
// and one row per frame column. No copy when pandas already hands its values out row-major. The
// checks of FrameValues.
class RecordValues {
public:
    explicit RecordValues(py::handle frame, const char* what = "values");
    core::PanelView view() const { return view_; }

private:
    CArray<double> array_;
    core::PanelView view_;
};

// numpy arrays that take over a C++ buffer instead of copying it.
py::array_t<double> to_array(std::vector<double>&& values);
py::array_t<double> to_array(core::Panel&& panel);

py::object make_series(std::vector<double>&& values, py::handle index, py::handle name = py::none());
py::object make_frame(core::Panel&& panel, py::handle index, py::handle columns);

// Whether two pandas axes hold the same labels in the same order.
bool same_labels(py::handle a, py::handle b);

// A Series or DataFrame on other row labels (and columns), as `reindex` lays it; the object itself
// when it already has exactly those labels, which is the common case and costs no copy.
py::object reindexed_unless_same(py::handle pandas_object, py::handle rows);
py::object reindexed_unless_same(py::handle frame, py::handle rows, py::handle columns);

// target[key] = value. pandas takes a frame whose reference count is as low as a temporary's for
// a chained assignment and warns; called from C++ the frame lacks the reference Python's own
// evaluation stack holds during `frame[key] = value`, so the call holds one.
void set_item(py::handle target, py::handle key, py::handle value);

// The labels pandas arithmetic combines two axes into: the left one when both hold the same labels,
// else their outer join.
py::object aligned_labels(py::handle left, py::handle right);

// The name pandas gives the result of an operation on two named objects: the shared name, or None.
py::object shared_name(py::handle left, py::handle right);

}  // namespace kestrum::bridge

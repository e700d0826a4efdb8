#include "bridge/pandas.hpp"

#include <cmath>
#include <memory>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

py::object float64_numpy(py::handle pandas_object) {
    return pandas_object.attr("to_numpy")("dtype"_a = imported_attr<"numpy", "float64">());
}

// A capsule that frees the heap-held buffer once numpy lets go of it.
template <typename Buffer>
py::capsule owner_of(std::unique_ptr<Buffer>& buffer) {
    py::capsule owner(buffer.get(), [](void* p) { delete static_cast<Buffer*>(p); });
    buffer.release();
    return owner;
}

}  // namespace

SeriesValues::SeriesValues(py::handle series)
    : array_(decltype(array_)::ensure(float64_numpy(series))) {
    if (!array_) throw py::error_already_set();
}

FrameValues::FrameValues(py::handle frame)
    : array_(decltype(array_)::ensure(float64_numpy(frame))) {
    if (!array_) throw py::error_already_set();
    view_ = {array_.data(), static_cast<std::size_t>(array_.shape(0)),
             static_cast<std::size_t>(array_.shape(1))};
}

py::array_t<double> to_array(std::vector<double>&& values) {
    auto buffer = std::make_unique<std::vector<double>>(std::move(values));
    const auto size = static_cast<py::ssize_t>(buffer->size());
    double* data = buffer->data();
    return py::array_t<double>(size, data, owner_of(buffer));
}

py::array_t<double> to_array(core::Panel&& panel) {
    auto buffer = std::make_unique<core::Panel>(std::move(panel));
    const auto rows = static_cast<py::ssize_t>(buffer->rows);
    const auto cols = static_cast<py::ssize_t>(buffer->cols);
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    double* data = buffer->values.data();
    return py::array_t<double>({rows, cols}, {item, rows * item}, data, owner_of(buffer));
}

py::object make_series(std::vector<double>&& values, py::handle index, py::handle name) {
    return pandas().attr("Series")(to_array(std::move(values)), "index"_a = index, "name"_a = name,
                                   "copy"_a = false);
}

py::object make_frame(core::Panel&& panel, py::handle index, py::handle columns) {
    return pandas().attr("DataFrame")(to_array(std::move(panel)), "index"_a = index,
                                      "columns"_a = columns, "copy"_a = false);
}

py::object aligned_labels(py::handle left, py::handle right) {
    if (left.attr("equals")(right).cast<bool>()) return py::reinterpret_borrow<py::object>(left);
    return left.attr("join")(right, "how"_a = "outer");
}

py::object shared_name(py::handle left, py::handle right) {
    py::object a = left.attr("name");
    py::object b = right.attr("name");
    if (a.is(b)) return a;
    const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (equal < 0) {
        PyErr_Clear();
        return py::none();
    }
    if (equal) return a;
    // pandas counts two NaN names as one name.
    const auto is_nan = [](const py::object& name) {
        return PyFloat_Check(name.ptr()) && std::isnan(PyFloat_AS_DOUBLE(name.ptr()));
    };
    return is_nan(a) && is_nan(b) ? a : py::none();
}

}  // namespace kestrum::bridge

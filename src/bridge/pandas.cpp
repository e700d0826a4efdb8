/*
 * Turns pandas objects into float64 numpy buffers that kernels read as spans or panels, and wraps
 * C++ results back into numpy arrays, Series and DataFrames. Every view first checks the object's
 * kind and dimensions, then goes through `float64_values`, which refuses non-numeric data and
 * turns any missing value into NaN. The buffers built in C++ pass to numpy through a capsule that
 * frees them. The label helpers follow pandas' own rules for aligning axes and naming results.
 */
#include "bridge/pandas.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/arguments.hpp"
#include "bridge/modules.hpp"
#include "core/checks.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

bool is_instance(py::handle value, const py::object& type) {
    // `PyObject_IsInstance` returns -1 with an error set, for instance when `__instancecheck__`
    // raises.
    const int result = PyObject_IsInstance(value.ptr(), type.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

void require_one_dimension(py::handle values, const char* what) {
    // An object without `ndim` yields None, which is not 1, so it fails the same way a DataFrame
    // (ndim 2) does.
    if (py::getattr(values, "ndim", py::none()).equal(py::int_(1))) return;
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected a one-dimensional pandas object, got %.200s)", what,
                 Py_TYPE(values.ptr())->tp_name);
    throw py::error_already_set();
}

// Booleans, integers and floats convert to float64 as numbers.
bool numeric_dtype(py::handle dtype) {
    const std::string kind = py::str(dtype.attr("kind"));
    // The dtype kind codes are "b" bool, "i" signed, "u" unsigned and "f" float. Complex ("c"),
    // datetime ("M") and object ("O") are not numeric here.
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// A Series of another dtype converts only when each present value is a real number: numpy would
// read text such as "0.01" as its number and dates as nanoseconds, where pandas arithmetic raises.
void require_numbers(py::handle series, const char* what) {
    if (numeric_dtype(series.attr("dtype"))) return;
    std::string found = py::str(series.attr("dtype"));
    if (found == "object" || found == "category") {
        // For object and category dtypes, pandas infers the kind of the present values. "empty"
        // covers a Series with no values, or with only missing values once they are skipped.
        found = py::str(imported_attr<"pandas.api.types", "infer_dtype">()(series, "skipna"_a = true));
        for (const std::string_view number : {"floating", "integer", "mixed-integer-float", "decimal", "boolean",
                                              "empty"}) {
            if (found == number) return;
        }
    }
    throw py::type_error(std::string(what) + " must hold numbers, got " + found + " values");
}

// A capsule that frees the heap-held buffer once numpy lets go of it.
template <typename Buffer>
py::capsule owner_of(std::unique_ptr<Buffer>& buffer) {
    // The capsule takes the pointer before `release`, so if building it throws, the unique_ptr
    // still owns the buffer and frees it.
    py::capsule owner(buffer.get(), [](void* p) { delete static_cast<Buffer*>(p); });
    buffer.release();
    return owner;
}

}  // namespace

py::object float64_values(py::handle pandas_object, const char* what) {
    if (is_instance(pandas_object, imported_attr<"pandas", "DataFrame">())) {
        // Blocks of numbers only interleave into a numeric array (uncopied for one float64 block),
        // which spares building the `dtypes` Series; anything else is checked column by column.
        py::object interleaved = pandas_object.attr("to_numpy")();
        // A mixed frame interleaves to an object array, so only a numeric result takes this early
        // return.
        if (numeric_dtype(interleaved.attr("dtype"))) {
            return interleaved.attr("astype")(imported_attr<"numpy", "float64">(), "copy"_a = false);
        }
        bool numeric = true;
        for (py::handle dtype : py::set(pandas_object.attr("dtypes"))) numeric = numeric && numeric_dtype(dtype);
        if (!numeric) {
            // `items()` yields (label, column) pairs, and each column gets the Series check with
            // its message.
            for (py::handle item : pandas_object.attr("items")()) require_numbers(item[py::int_(1)], what);
        }
    } else {
        require_numbers(pandas_object, what);
    }
    // Missing values of any kind (pd.NA of a nullable column too) read as NaN, as pandas arithmetic
    // treats them; a float64 block stays uncopied.
    return pandas_object.attr("to_numpy")("dtype"_a = imported_attr<"numpy", "float64">(),
                                          "na_value"_a = imported_attr<"numpy", "nan">());
}

SeriesValues::SeriesValues(py::handle series, const char* what)
    : array_((require_one_dimension(series, what), float64_array<decltype(array_)>(series, what))), what_(what) {}

void SeriesValues::require_length(std::size_t length) const { core::require_length(what_, size(), length); }

void require_same_length(const SeriesValues& a, const SeriesValues& b) { b.require_length(a.size()); }

FrameValues::FrameValues(py::handle frame, const char* what)
    : array_((require_frame(frame, what), float64_array<decltype(array_)>(frame, what))), what_(what) {
    // The F-ordered array has shape (rows, columns), so a 5×3 frame gives a view of 5 rows and 3
    // columns.
    view_ = {array_.data(), static_cast<std::size_t>(array_.shape(0)),
             static_cast<std::size_t>(array_.shape(1))};
}

void FrameValues::require_shape(std::size_t rows, std::size_t cols) const {
    core::require_shape(what_, view_, rows, cols);
}

RecordValues::RecordValues(py::handle frame, const char* what)
    : array_((require_frame(frame, what), float64_array<decltype(array_)>(frame, what))) {
    // The C-ordered array read as a column-major panel is the transpose: a 5×3 frame gives a panel
    // of 3 rows and 5 columns.
    view_ = {array_.data(), static_cast<std::size_t>(array_.shape(1)),
             static_cast<std::size_t>(array_.shape(0))};
}

py::array_t<double> to_array(std::vector<double>&& values) {
    auto buffer = std::make_unique<std::vector<double>>(std::move(values));
    const auto size = static_cast<py::ssize_t>(buffer->size());
    // The data pointer is read before `owner_of` releases the unique_ptr; the capsule keeps the
    // vector alive behind it.
    double* data = buffer->data();
    return py::array_t<double>(size, data, owner_of(buffer));
}

py::array_t<double> to_array(core::Panel&& panel) {
    auto buffer = std::make_unique<core::Panel>(std::move(panel));
    const auto rows = static_cast<py::ssize_t>(buffer->rows);
    const auto cols = static_cast<py::ssize_t>(buffer->cols);
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    double* data = buffer->values.data();
    // The strides make the array column-major: with rows=3, cell (r, c) lies at byte offset 8·r +
    // 24·c of `values`.
    return py::array_t<double>({rows, cols}, {item, rows * item}, data, owner_of(buffer));
}

py::object make_series(std::vector<double>&& values, py::handle index, py::handle name) {
    // `copy=False` lets the Series use the capsule-owned array itself.
    return pandas().attr("Series")(to_array(std::move(values)), "index"_a = index, "name"_a = name,
                                   "copy"_a = false);
}

py::object make_frame(core::Panel&& panel, py::handle index, py::handle columns) {
    return pandas().attr("DataFrame")(to_array(std::move(panel)), "index"_a = index,
                                      "columns"_a = columns, "copy"_a = false);
}

// The identity test skips the `equals` call in the common case of a shared axis object.
bool same_labels(py::handle a, py::handle b) { return a.is(b) || a.attr("equals")(b).cast<bool>(); }

py::object reindexed_unless_same(py::handle pandas_object, py::handle rows) {
    if (same_labels(pandas_object.attr("index"), rows)) return py::reinterpret_borrow<py::object>(pandas_object);
    return pandas_object.attr("reindex")(rows);
}

py::object reindexed_unless_same(py::handle frame, py::handle rows, py::handle columns) {
    if (same_labels(frame.attr("index"), rows) && same_labels(frame.attr("columns"), columns))
        return py::reinterpret_borrow<py::object>(frame);
    return frame.attr("reindex")("index"_a = rows, "columns"_a = columns);
}

void set_item(py::handle target, py::handle key, py::handle value) {
    // `held` adds one reference to `target` for the whole call, the count pandas'
    // chained-assignment check expects.
    const py::object held = py::reinterpret_borrow<py::object>(target);
    if (PyObject_SetItem(held.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::object aligned_labels(py::handle left, py::handle right) {
    if (left.attr("equals")(right).cast<bool>()) return py::reinterpret_borrow<py::object>(left);
    // An outer join holds the labels of both axes.
    return left.attr("join")(right, "how"_a = "outer");
}

py::object shared_name(py::handle left, py::handle right) {
    py::object a = left.attr("name");
    py::object b = right.attr("name");
    if (a.is(b)) return a;
    const int equal = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (equal < 0) {
        // A comparison that raises is treated as two different names, giving None.
        PyErr_Clear();
        return py::none();
    }
    if (equal) return a;
    // pandas counts two NaN names as one name.
    const auto is_nan = [](const py::object& name) {
        // NaN never equals itself, so this case needs its own test after the equality check fails.
        return PyFloat_Check(name.ptr()) && std::isnan(PyFloat_AS_DOUBLE(name.ptr()));
    };
    return is_nan(a) && is_nan(b) ? a : py::none();
}

}  // namespace kestrum::bridge

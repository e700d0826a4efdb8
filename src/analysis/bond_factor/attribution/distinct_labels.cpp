/*
 * Lists labels once each, in order of first appearance, without hashing every row. LevelOrder
 * walks the first-occurrence rows of a level's codes and gives each label its place in that order.
 * distinct_values scans an object column's pointers and removes repeats first by identity, then by
 * text. It hands the whole column to pandas once it meets a value that is neither text nor
 * missing.
 */
#include "analysis/bond_factor/attribution/distinct_labels.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <pybind11/numpy.h>

#include "core/grouping.hpp"

namespace kestrum::attribution {

// For example, if first_occurrences yields rows whose codes are 2 then 0, listed is [2, 0],
// position_of_label[2] is 0 and [0] is 1, and every other label stays -1.
LevelOrder::LevelOrder(py::handle multiindex, std::size_t level)
    : codes(multiindex, level), position_of_label(codes.n_labels(), -1) {
    std::vector<std::int64_t> listed;
    for (const std::size_t row : core::first_occurrences(codes.span())) {
        const std::int64_t label = codes.span()[row];
        position_of_label[static_cast<std::size_t>(label)] = static_cast<std::int64_t>(listed.size());
        listed.push_back(label);
    }
    missing = std::any_of(codes.span().begin(), codes.span().end(), [](std::int64_t code) { return code < 0; });
    // take maps the listed codes back to the level's label values, in first-appearance order.
    labels = codes.labels().attr("take")(bridge::positions_array(listed)).attr("tolist")();
}

py::list distinct_values(py::handle column) {
    // Used for any non-object dtype, or when the values cannot be viewed as a C-ordered array.
    const auto by_pandas = [&] { return py::list(column.attr("dropna")().attr("unique")().attr("tolist")()); };
    if (!py::str(column.attr("dtype")).equal(py::str("object"))) return by_pandas();
    const auto values = py::array::ensure(column.attr("to_numpy")(), py::array::c_style);
    if (!values) return by_pandas();
    const auto* objects = static_cast<PyObject* const*>(values.data());
    // A column repeats a few objects: each is looked at once. Texts and the plain missing values
    // are all a column of names holds; anything else is left to pandas.
    std::unordered_set<PyObject*> seen;
    py::set texts;
    py::list distinct;
    PyObject* last = nullptr;
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        PyObject* value = objects[i];
        // `last` skips a run of the same object without a hash lookup. Equal texts held in
        // distinct objects pass this check and are caught by `texts`.
        if (value == last || !seen.insert(value).second) continue;
        last = value;
        if (value == Py_None || (PyFloat_CheckExact(value) && std::isnan(PyFloat_AS_DOUBLE(value)))) continue;
        // Any other type drops the partial list and returns pandas' answer for the whole column.
        if (!PyUnicode_CheckExact(value)) return by_pandas();
        py::handle text(value);
        if (texts.contains(text)) continue;
        texts.add(text);
        distinct.append(text);
    }
    return distinct;
}

}  // namespace kestrum::attribution

/*
 * Checks that arguments are tables indexed by (bond, date), and factorizes object columns in the
 * manner of pandas, for the Campisi functions. factorize walks the items once. A run of one object
 * reuses the previous code, each distinct object is mapped to a label once, and equal labels from
 * different objects share one code.
 */
#include <unordered_map>

#include "analysis/campisi/campisi.hpp"
#include "bridge/object_arrays.hpp"

namespace kestrum::campisi {

void require_record_frame(py::handle value, const char* parameter) {
    require_frame(value, parameter);
    py::object index = value.attr("index");
    const py::object& multi_index = bridge::imported_attr<"pandas", "MultiIndex">();
    // Any other index, or a MultiIndex without exactly two names, raises TypeError with the
    // parameter name cut to 200 characters.
    if (py::isinstance(index, multi_index) && py::len(index.attr("names")) == 2) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' needs two index levels, bond identifier and date", parameter);
    throw py::error_already_set();
}

ObjectCodes factorize(py::handle values, py::object (*label_of)(py::handle)) {
    const bridge::ObjectView items(values);
    ObjectCodes out{std::vector<std::int64_t>(items.size()), py::list()};
    // A column of labels repeats a handful of objects: each object is looked up by value once.
    std::unordered_map<PyObject*, std::int64_t> code_of_object;
    py::dict code_of_label;
    PyObject* last = nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = items[i].ptr();
        // Neighbouring items mostly repeat one object (a bond keeps its rating from day to day).
        if (item == last) {
            out.codes[i] = out.codes[i - 1];
            continue;
        }
        last = item;
        // A missing item keeps -1 in the cache, so it never reaches label_of. New labels take the
        // next code: items A, A, a missing item, and a distinct object equal to A give codes 0, 0,
        // -1, 0 and labels [A].
        auto [known, added] = code_of_object.try_emplace(item, -1);
        if (added && !bridge::is_missing(item)) {
            const py::object label = label_of == nullptr ? py::reinterpret_borrow<py::object>(item) : label_of(item);
            if (code_of_label.contains(label)) {
                known->second = code_of_label[label].cast<std::int64_t>();
            } else {
                known->second = static_cast<std::int64_t>(py::len(out.labels));
                code_of_label[label] = known->second;
                out.labels.append(label);
            }
        }
        out.codes[i] = known->second;
    }
    return out;
}

}  // namespace kestrum::campisi

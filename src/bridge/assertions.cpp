/*
 * Mirrors Python's assert for index comparisons and reads sys.flags.optimize on each call, so
 * running under -O turns the checks off.
 */
#include "bridge/assertions.hpp"

#include <string>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

bool assertions_enabled() { return imported<"sys">().attr("flags").attr("optimize").cast<long>() == 0; }

void assert_same_labels(py::handle left_index, const char* left, py::handle right_index, const char* right) {
    if (!assertions_enabled()) return;
    // Lengths are compared first because pandas' elementwise == raises on indexes of different
    // lengths; for example, sizes 5 and 4 give a ValueError that cites both counts.
    const std::size_t left_size = py::len(left_index), right_size = py::len(right_index);
    if (left_size != right_size) {
        throw py::value_error(std::string(right) + " must be indexed by the labels of " + left +
                              ", one for one: it has " + std::to_string(right_size) + " labels, " + left + " " +
                              std::to_string(left_size));
    }
    py::object equal = left_index.attr("__eq__")(right_index);
    if (!py::bool_(equal.attr("all")())) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

}  // namespace kestrum::bridge

#pragma once

#include <cstddef>
#include <initializer_list>

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// An argument that is read as a pandas object must be one: TypeError naming the parameter
// otherwise, before any of its values is looked at.
void require_series(py::handle value, const char* parameter);
void require_frame(py::handle value, const char* parameter);

// An argument and its parameter name, for checking several at once.
struct Named {
    py::handle value;
    const char* parameter;
};
void require_series(std::initializer_list<Named> arguments);
void require_frames(std::initializer_list<Named> arguments);

// A Series or DataFrame whose index is a MultiIndex (holdings keyed by date, identifier, ...), of
// `levels` levels when that is given: TypeError naming the parameter otherwise.
void require_multiindex(py::handle value, const char* parameter, std::size_t levels = 0);
void require_multiindex_series(py::handle value, const char* parameter);

// Labels an analysis walks in order (dates, mostly) must be ascending, equal neighbours allowed:
// ValueError naming the parameter and the first label out of order otherwise. Sorting instead
// would silently change which neighbour each label is measured against.
void require_ascending(py::handle labels, const char* parameter);

// Parameters declared as `str` or `dict` take exactly that type: no subclass, no None. With
// `explain_subclass`, the message for an instance of a subclass says that subclasses are rejected.
void require_exact_type(py::handle value, const char* parameter, PyTypeObject* expected,
                        bool explain_subclass = false);
inline void require_str(py::handle value, const char* parameter) {
    require_exact_type(value, parameter, &PyUnicode_Type);
}
inline void require_dict(py::handle value, const char* parameter, bool explain_subclass = false) {
    require_exact_type(value, parameter, &PyDict_Type, explain_subclass);
}

}  // namespace kestrum::bridge

#pragma once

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

// A Series whose index is a MultiIndex (holdings keyed by date, identifier, ...).
void require_multiindex_series(py::handle value, const char* parameter);

}  // namespace kestrum::bridge

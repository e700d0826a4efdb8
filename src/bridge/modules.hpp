#pragma once

#include <algorithm>
#include <cstddef>

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// A string literal usable as a template argument, so that every module or attribute gets a cache
// slot of its own.
template <std::size_t N>
struct Name {
    char text[N]{};
    constexpr Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }
};

// The module, imported on first use and kept for the life of the process.
template <Name module_name>
const py::module_& imported() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::module_> storage;
    return storage
        .call_once_and_store_result([] { return py::module_::import(module_name.text); })
        .get_stored();
}

// An attribute of a module, looked up once. Only for things that never change at run time (library
// functions, exception classes); services a test may swap are read from imported<...>() per call.
template <Name module_name, Name attribute>
const py::object& imported_attr() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result(
            [] { return py::object(imported<module_name>().attr(attribute.text)); })
        .get_stored();
}

inline const py::module_& pandas() { return imported<"pandas">(); }
inline const py::module_& numpy() { return imported<"numpy">(); }

}  // namespace kestrum::bridge

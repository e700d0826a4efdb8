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
// functions, exception classes); services a test may swap are the calling module's own names, read
// with global() per call.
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
inline const py::module_& builtins() { return imported<"builtins">(); }

// The extension module being built, recorded when its init begins (once). Every module links its
// own copy of the bridge, so each module has a slot of its own.
void record_this_module(const py::module_& m);
const py::module_& this_module();

// A module-level name of this module, read at each use as Python reads a global: whatever a caller
// or a test has bound there since the module loaded is what runs.
inline py::object global(const char* name) { return this_module().attr(name); }

// Gives every function, method and class that `m` defines its Python signature (parameter names,
// defaults, the keyword-only and positional-only markers) through the interpreter's text-signature
// convention: the internal docstring becomes "name(signature)\n--\n\n" followed by the documented
// text, which `__doc__` still shows alone. Run once, after everything is defined.
void install_text_signatures(const py::module_& m);
// The same for one function made after the module loaded (a decorator's wrapper).
void install_text_signature(py::handle function);

// An instance of a bound class that stands for a function (a decorator's wrapper): inspect reads its
// `__signature__`, the parameters of its class's `__call__` less `self`, annotated as the instance's
// own `__annotations__` say.
void sign_callable(py::handle instance);

}  // namespace kestrum::bridge

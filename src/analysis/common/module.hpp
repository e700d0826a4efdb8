#pragma once

// What every extension module's files share: the namespace aliases, the keyword-argument
// literals, and the setup each PYBIND11_MODULE body opens with.

#include <exception>
#include <initializer_list>
#include <string>

#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::core {}
namespace kestrum::analysis {}

namespace py = pybind11;
namespace bridge = kestrum::bridge;
namespace core = kestrum::core;
namespace analysis = kestrum::analysis;
using namespace pybind11::literals;

namespace kestrum::analysis {

// Held for the length of a module's init. pybind11 writes no signatures of its own into the
// docstrings, which stay the documented texts; when the init completes, every function and class of
// the module gets its signature the interpreter's way. The numeric core's errors reach Python as the
// package's, and bridge::this_module() names the module from the start.
class ModuleSetup {
public:
    explicit ModuleSetup(const py::module_& m) : module_(m) {
        options_.disable_function_signatures();
        bridge::register_core_errors();
        bridge::record_this_module(m);
    }
    ModuleSetup(const ModuleSetup&) = delete;
    ModuleSetup& operator=(const ModuleSetup&) = delete;

    // Not while an error leaves the init: the import fails with that error.
    ~ModuleSetup() noexcept(false) {
        if (std::uncaught_exceptions() == uncaught_) bridge::install_text_signatures(module_);
    }

private:
    py::options options_;
    const py::module_& module_;
    const int uncaught_ = std::uncaught_exceptions();
};

// `import source as name`: a module bound at module level, where callers and tests reach it and
// the module's functions read it at each use.
inline void import_module(py::module_& m, const char* name, const char* source) {
    m.attr(name) = py::module_::import(source);
}

// `from source import a, b`: a name may be an attribute of `source` or one of its submodules.
inline void import_from(py::module_& m, const char* source, std::initializer_list<const char*> names) {
    const py::module_ from = py::module_::import(source);
    for (const char* name : names) {
        m.attr(name) = py::hasattr(from, name) ? py::object(from.attr(name))
                                               : py::module_::import((std::string(source) + "." + name).c_str());
    }
}

// Takes out of the module's names a class whose instances the module hands out but which is none of
// its documented names. pybind11 forgets a class that dies, so the reference kept here is never
// released.
inline void unlist(py::module_& m, const char* name) {
    py::object(m.attr(name)).release();
    py::delattr(m, name);
}

}  // namespace kestrum::analysis

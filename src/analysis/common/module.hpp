#pragma once

// What every extension module's files share: the namespace aliases, the keyword-argument
// literals, and the setup each PYBIND11_MODULE body opens with.

#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::core {}

namespace py = pybind11;
namespace bridge = kestrum::bridge;
namespace core = kestrum::core;
using namespace pybind11::literals;

namespace kestrum::analysis {

// Held for the length of a module's init: the documented docstrings carry the signatures, so
// pybind11 writes none of its own, and the numeric core's errors reach Python as the package's.
class ModuleSetup {
public:
    ModuleSetup() {
        options_.disable_function_signatures();
        bridge::register_core_errors();
    }

private:
    py::options options_;
};

}  // namespace kestrum::analysis

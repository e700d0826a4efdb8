#include "analysis/bond_factor/attribution/profile.hpp"

#include "bridge/modules.hpp"

namespace kestrum::attribution {

namespace {

// Looked up per call, so that the clock is the time module's as it stands.
py::object wall_clock() { return bridge::imported<"time">().attr("time")(); }

void log_cost(const std::string& qualified_name, const py::object& start) {
    py::object elapsed = wall_clock() - start;
    bridge::imported<"logging">().attr("debug")(qualified_name + " cost " + py::str(elapsed).cast<std::string>() +
                                                " seconds");
}

}  // namespace

py::object timed(py::object func, std::string qualified_name) {
    py::cpp_function wrapper(
        [func = std::move(func), name = std::move(qualified_name)](py::args args, py::kwargs kwargs) {
            py::object start = wall_clock();
            py::object result;
            try {
                result = func(*args, **kwargs);
            } catch (py::error_already_set&) {
                log_cost(name, start);
                throw;
            }
            log_cost(name, start);
            return result;
        },
        py::name("wrapper"));
    bridge::install_text_signature(wrapper);
    // A builtin function does not bind to an instance; an instancemethod does, and calls through
    // unchanged when it sits in a module.
    PyObject* method = PyInstanceMethod_New(wrapper.ptr());
    if (method == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(method);
}

py::object profile(py::object func) {
    std::string name = py::str(func.attr("__qualname__")).cast<std::string>();
    return timed(std::move(func), std::move(name));
}

}  // namespace kestrum::attribution

#include "bridge/logging.hpp"

#include "bridge/modules.hpp"

namespace kestrum::bridge {

void log_debug(py::handle logger, std::string_view message) {
    logger.attr("debug")(py::str(message.data(), message.size()));
}

ScopedTimer::ScopedTimer(std::string qualified_name)
    : qualified_name_(std::move(qualified_name)), start_(std::chrono::system_clock::now()) {}

ScopedTimer::~ScopedTimer() {
    const std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - start_;
    // Runs while a failure of the timed call unwinds too: nothing may escape from here.
    const py::error_scope pending;  // a Python error set by the call stays as it was
    try {
        py::str line = py::str("{} cost {} seconds").format(qualified_name_, elapsed.count());
        imported<"logging">().attr("debug")(line);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(qualified_name_.c_str());
    } catch (...) {
    }
}

}  // namespace kestrum::bridge

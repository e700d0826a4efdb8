#include "bridge/logging.hpp"

#include <exception>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

void log_debug(py::handle logger, std::string_view message) {
    logger.attr("debug")(py::str(message.data(), message.size()));
}

ScopedTimer::ScopedTimer(std::string qualified_name)
    : qualified_name_(std::move(qualified_name)),
      start_(std::chrono::steady_clock::now()),
      exceptions_at_start_(std::uncaught_exceptions()) {}

ScopedTimer::~ScopedTimer() {
    if (std::uncaught_exceptions() != exceptions_at_start_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    try {
        py::object root = imported<"logging">().attr("getLogger")();
        py::str line = py::str("{} cost {} seconds").format(qualified_name_, elapsed.count());
        root.attr("debug")(line);
    } catch (py::error_already_set& e) {
        // A failing log sink must not turn a finished computation into an error.
        e.discard_as_unraisable(qualified_name_.c_str());
    }
}

}  // namespace kestrum::bridge

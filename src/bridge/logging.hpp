#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

namespace kestrum::bridge {

namespace py = pybind11;

// Writes `message` at debug level through any logger-like object (a logging.Logger, the analysis
// context's logger).
void log_debug(py::handle logger, std::string_view message);

// Times a call and, whether it returns or raises, writes "<qualified name> cost <seconds> seconds"
// through logging.debug (the root logger, configured on first use as that function does), timed by
// the wall clock.
class ScopedTimer {
public:
    explicit ScopedTimer(std::string qualified_name);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    std::string qualified_name_;
    std::chrono::system_clock::time_point start_;
};

}  // namespace kestrum::bridge

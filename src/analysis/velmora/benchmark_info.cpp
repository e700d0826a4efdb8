// The benchmark description check.
#include <cmath>

#include <pybind11/pybind11.h>

#include "analysis/velmora/velmora.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::velmora {

namespace {

constexpr const char* kFormatError = "基准格式有误: ";
constexpr const char* kMixedWeightsError = "混合指数基准权重之和不为100%";

py::object benchmark_types() { return bridge::global("BenchmarkType"); }

}  // namespace

py::tuple checked_benchmark_info(py::object benchmark_info) {
    bridge::require_dict(benchmark_info, "benchmark_info", /*explain_subclass=*/true);
    const py::dict info = py::reinterpret_borrow<py::dict>(benchmark_info);
    // Kept as Python text: the message carries the description exactly, whatever characters it holds.
    const py::str description(py::str(kFormatError) + py::str(info));
    const auto format_error = [&]() { bridge::raise(bridge::global("InvalidInput"), description); };

    if (!info.contains("type") || !info.contains("detail")) format_error();
    py::object type = info["type"];
    if (!truth(benchmark_types().attr("contains")(type))) format_error();
    py::object detail = info["detail"];

    const auto is_type = [&](const char* member) { return type.equal(benchmark_types().attr(member)); };
    if (is_type("INDEX") || is_type("YIELD_RATE")) {
        if (!py::isinstance<py::str>(detail)) format_error();
    } else if (is_type("MIXED_INDEX")) {
        if (!py::isinstance<py::dict>(detail)) format_error();
        py::object total = py::int_(0);
        for (auto weight : py::reinterpret_borrow<py::dict>(detail)) total = total + weight.second;
        // A NaN sum fails too: the shares must be numbers that add up to 1.
        const double sum = py::float_(total).cast<double>();
        if (!(std::fabs(sum - 1.0) <= 0.001)) bridge::raise(bridge::global("InvalidInput"), kMixedWeightsError);
    } else if (is_type("CASH")) {
        if (!py::isinstance<py::float_>(detail) && !py::isinstance<py::int_>(detail)) format_error();
        // Not py::float_: it would keep a subclass of float as it is.
        if (!PyFloat_CheckExact(detail.ptr())) {
            detail = py::reinterpret_steal<py::object>(PyNumber_Float(detail.ptr()));
            if (!detail) throw py::error_already_set();
        }
        // A daily return of NaN or infinity is no usable benchmark.
        if (!std::isfinite(detail.cast<double>())) format_error();
    } else {
        format_error();
    }

    py::object name = info.contains("name") ? py::object(info["name"]) : py::object(py::none());
    if (name.is_none()) name = py::str(detail);
    return py::make_tuple(name, type, detail);
}

}  // namespace kestrum::velmora

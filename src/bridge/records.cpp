#include "bridge/records.hpp"

#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

RecordValues::RecordValues(py::handle frame)
    : array_(decltype(array_)::ensure(
          frame.attr("to_numpy")("dtype"_a = imported_attr<"numpy", "float64">()))) {
    if (!array_) throw py::error_already_set();
    view_ = {array_.data(), static_cast<std::size_t>(array_.shape(1)),
             static_cast<std::size_t>(array_.shape(0))};
}

}  // namespace kestrum::bridge

/*
 * Builds `RecordValues`: the frame is checked, converted to a row-major float64 array, and read
 * transposed, with frame columns as panel rows.
 */
#include "bridge/records.hpp"

#include "bridge/kinds.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::bridge {

RecordValues::RecordValues(py::handle frame, const char* what)
    : array_((require_frame(frame, what), float64_array<decltype(array_)>(frame, what))) {
    view_ = {array_.data(), static_cast<std::size_t>(array_.shape(1)),
             static_cast<std::size_t>(array_.shape(0))};
}

}  // namespace kestrum::bridge

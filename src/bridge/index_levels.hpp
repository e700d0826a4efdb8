#pragma once

#include <cstdint>
#include <span>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bridge/multiindex.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// int64 values of any integer array-like, without a copy when they already are int64.
class Int64Values {
public:
    explicit Int64Values(py::handle values);
    std::span<const std::int64_t> span() const {
        return {array_.data(), static_cast<std::size_t>(array_.size())};
    }
    std::size_t size() const { return static_cast<std::size_t>(array_.size()); }

private:
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> array_;
};

// The position of the level called `name` of an index; KeyError, as pandas words it, when the
// index has no such level.
std::size_t level_number(py::handle index, const char* name);

// The codes of one MultiIndex level, refusing rows whose label is missing (code -1) with
// ValueError, since no lookup can serve them.
LevelCodes complete_level_codes(py::handle multi_index, std::size_t level);

// Dates in any form the platform reads them (an index, a list, a Series of date-likes, integers
// written as YYYYMMDD) as a DatetimeIndex of midnight timestamps, and as int64 nanoseconds since
// the epoch.
py::object date_index(py::handle dates);
Int64Values nanoseconds(py::handle dates);
std::int64_t nanoseconds_of(py::handle date);

}  // namespace kestrum::bridge

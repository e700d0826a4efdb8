#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/index.hpp"
#include "core/dates.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// Dates in any form the platform reads them (an index, a list, a Series of date-likes, integers
// written as YYYYMMDD) as a DatetimeIndex of midnight timestamps, and as int64 nanoseconds since
// the epoch.
py::object date_index(py::handle dates);
Int64Values nanoseconds(py::handle dates);
std::int64_t nanoseconds_of(py::handle date);

// Calendar days of date-likes (an index, a list, a Series, a column), core::kNoDate for NaT. The
// time of day, if any, is dropped.
std::vector<core::Days> civil_days(py::handle dates);
core::Days civil_day(py::handle date);
core::Days civil_day_of_nanoseconds(std::int64_t ns);

// Timestamps of calendar days: a DatetimeIndex (datetime64[ns]) and one Timestamp. OverflowError
// for a day outside the nanosecond range; kNoDate gives NaT.
py::object datetime_index(std::span<const core::Days> days, py::handle name = py::none());
py::object timestamp(core::Days day);
std::int64_t nanoseconds_of_day(core::Days day);

}  // namespace kestrum::bridge

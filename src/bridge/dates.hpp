#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/index.hpp"
#include "core/dates.hpp"

namespace kestrum::bridge {

namespace py = pybind11;

// The nanoseconds pandas stores for a missing timestamp.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Every date an analysis reads goes through the package's one reading (kestrum.utils.dates): the
// forms callers and the market-data client use (timestamps, dates, text, integers written as
// YYYYMMDD, time-zone-aware values at their wall-clock time) become midnight timestamps. A value
// that is no date, a missing one (None, NaT, NaN) included, is a TypeError or ValueError naming
// the parameter it came from.

// Many dates (an index, a list, a Series of date-likes) as a DatetimeIndex, and as int64
// nanoseconds since the epoch. Missing entries of values that are already datetimes stay NaT.
py::object date_index(py::handle dates, const char* parameter = "dates");
Int64Values nanoseconds(py::handle dates, const char* parameter = "dates");

// One date as a midnight Timestamp, its nanoseconds and its calendar day.
py::object date_argument(py::handle date, const char* parameter);
// The same keeping the time of day (at wall-clock time), where a period's length in days floors a
// partial day.
py::object date_time_argument(py::handle date, const char* parameter);
std::int64_t nanoseconds_of(py::handle date, const char* parameter);
core::Days day_of(py::handle date, const char* parameter);
// The same where a date may be missing (a field of a bond's row): kNoDate for None, NaT and NaN.
core::Days day_or_none(py::handle date, const char* parameter);

// Calendar days of many dates, core::kNoDate for NaT.
std::vector<core::Days> civil_days(py::handle dates, const char* parameter = "dates");
core::Days civil_day_of_nanoseconds(std::int64_t ns);

// Timestamps of calendar days: a DatetimeIndex (datetime64[ns]) and one Timestamp. ValueError
// for a day outside the nanosecond range; kNoDate gives NaT.
py::object datetime_index(std::span<const core::Days> days, py::handle name = py::none());
py::object timestamp(core::Days day);
std::int64_t nanoseconds_of_day(core::Days day);

}  // namespace kestrum::bridge

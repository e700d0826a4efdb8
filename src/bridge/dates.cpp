/*
 * Converts between Python date-likes and the core's calendar days. Reading goes through the
 * kestrum.utils helpers (to_dates for many values, to_timestamp for one) and then to int64
 * nanoseconds, which core::days_from_nanoseconds turns into days. Writing goes from days back to
 * nanoseconds, checked against the timestamp range, and builds pandas objects. kNaT and
 * core::kNoDate stand for each other in both directions.
 */
#include "bridge/dates.hpp"

#include <pybind11/numpy.h>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

py::object date_index(py::handle dates, const char* parameter) {
    return imported<"kestrum.utils.pandas_util">().attr("to_dates")(dates, parameter);
}

Int64Values nanoseconds(py::handle dates, const char* parameter) {
    // asi8 exposes the index's values as int64 nanoseconds, which Int64Values then wraps.
    return Int64Values(date_index(dates, parameter).attr("asi8"));
}

py::object date_argument(py::handle date, const char* parameter) {
    return imported_attr<"kestrum.utils.dates", "to_timestamp">()(date, parameter);
}

py::object date_time_argument(py::handle date, const char* parameter) {
    return imported_attr<"kestrum.utils.dates", "to_timestamp">()(date, parameter, "keep_time"_a = true);
}

std::int64_t nanoseconds_of(py::handle date, const char* parameter) {
    return date_argument(date, parameter).attr("value").cast<std::int64_t>();
}

core::Days day_of(py::handle date, const char* parameter) {
    return core::days_from_nanoseconds(nanoseconds_of(date, parameter));
}

core::Days day_or_none(py::handle date, const char* parameter) {
    // None is tested before is_missing_date is called; either case gives kNoDate instead of the
    // error day_of would raise.
    if (date.is_none() || imported_attr<"kestrum.utils.dates", "is_missing_date">()(date).cast<bool>())
        return core::kNoDate;
    return day_of(date, parameter);
}

core::Days civil_day_of_nanoseconds(std::int64_t ns) {
    return ns == kNaT ? core::kNoDate : core::days_from_nanoseconds(ns);
}

std::vector<core::Days> civil_days(py::handle dates, const char* parameter) {
    const Int64Values ns = nanoseconds(dates, parameter);
    std::vector<core::Days> days;
    days.reserve(ns.size());
    // One day per value, in order, with NaT entries mapped to kNoDate instead of being dropped, so
    // positions still line up with the input.
    for (const std::int64_t value : ns.span()) days.push_back(civil_day_of_nanoseconds(value));
    return days;
}

std::int64_t nanoseconds_of_day(core::Days day) {
    if (day == core::kNoDate) return kNaT;
    // Days outside kFirstTimestampDay..kLastTimestampDay have no nanosecond timestamp. The message
    // writes the date without zero padding, for example 1500-1-5.
    if (day < core::kFirstTimestampDay || day > core::kLastTimestampDay) {
        const core::CivilDate c = core::civil_from_days(day);
        throw py::value_error("Out of bounds nanosecond timestamp: " + std::to_string(c.year) + "-" +
                              std::to_string(c.month) + "-" + std::to_string(c.day));
    }
    return core::nanoseconds_from_days(day);
}

py::object datetime_index(std::span<const core::Days> days, py::handle name) {
    py::array_t<std::int64_t> ns(static_cast<py::ssize_t>(days.size()));
    std::int64_t* out = ns.mutable_data();
    for (std::size_t i = 0; i < days.size(); ++i) out[i] = nanoseconds_of_day(days[i]);
    // view reinterprets the int64 buffer as datetime64[ns] without converting values, so kNaT
    // entries read as NaT.
    return pandas().attr("DatetimeIndex")(ns.attr("view")("datetime64[ns]"), "name"_a = name);
}

py::object timestamp(core::Days day) { return pandas().attr("Timestamp")(nanoseconds_of_day(day)); }

}  // namespace kestrum::bridge

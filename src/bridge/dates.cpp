#include "bridge/dates.hpp"

#include <limits>

#include <pybind11/numpy.h>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

}  // namespace

py::object date_index(py::handle dates) {
    return imported<"kestrum.utils.pandas_util">().attr("to_dates")(dates);
}

Int64Values nanoseconds(py::handle dates) {
    return Int64Values(date_index(dates).attr("as_unit")("ns").attr("asi8"));
}

std::int64_t nanoseconds_of(py::handle date) {
    py::list one;
    one.append(date);
    return nanoseconds(one).span()[0];
}

core::Days civil_day_of_nanoseconds(std::int64_t ns) {
    return ns == kNaT ? core::kNoDate : core::days_from_nanoseconds(ns);
}

std::vector<core::Days> civil_days(py::handle dates) {
    const Int64Values ns = nanoseconds(dates);
    std::vector<core::Days> days;
    days.reserve(ns.size());
    for (const std::int64_t value : ns.span()) days.push_back(civil_day_of_nanoseconds(value));
    return days;
}

core::Days civil_day(py::handle date) {
    py::object stamp = pandas().attr("Timestamp")(date);
    if (stamp.is(pandas().attr("NaT"))) return core::kNoDate;
    return civil_day_of_nanoseconds(stamp.attr("as_unit")("ns").attr("value").cast<std::int64_t>());
}

std::int64_t nanoseconds_of_day(core::Days day) {
    if (day == core::kNoDate) return kNaT;
    // The days a datetime64[ns] holds: 1677-09-22 through 2262-04-11.
    constexpr core::Days kFirst = -106751, kLast = 106750;
    if (day < kFirst || day > kLast) {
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
    return pandas().attr("DatetimeIndex")(ns.attr("view")("datetime64[ns]"), "name"_a = name);
}

py::object timestamp(core::Days day) { return pandas().attr("Timestamp")(nanoseconds_of_day(day)); }

}  // namespace kestrum::bridge

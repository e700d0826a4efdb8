/*
 * Reads int64 values, MultiIndex level numbers and codes, and date nanoseconds straight from numpy
 * and pandas calls. Dates pass through to_dates, and as_unit("ns") fixes their unit before asi8 is
 * read, so the values are nanoseconds since the epoch.
 */
#include "bridge/index_levels.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

Int64Values::Int64Values(py::handle values) : array_(decltype(array_)::ensure(values)) {
    if (!array_) throw py::error_already_set();
}

std::size_t level_number(py::handle index, const char* name) {
    const py::list names = index.attr("names");
    const py::str wanted(name);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (py::object(names[i]).equal(wanted)) return i;
    // A name absent from the index's names raises KeyError "Level <name> not found".
    throw py::key_error("Level " + std::string(name) + " not found");
}

LevelCodes complete_level_codes(py::handle multi_index, std::size_t level) {
    LevelCodes codes(multi_index, level);
    for (const std::int64_t code : codes.span()) {
        if (code < 0) {
            throw py::value_error("missing label in level " +
                                  text_of(multi_index.attr("names")[py::int_(level)]));
        }
    }
    return codes;
}

py::object date_index(py::handle dates) {
    return imported<"kestrum.utils.pandas_util">().attr("to_dates")(dates);
}

Int64Values nanoseconds(py::handle dates) {
    // Without the as_unit step, asi8 would count in whatever unit the index holds, so the result
    // would not be nanoseconds.
    return Int64Values(date_index(dates).attr("as_unit")("ns").attr("asi8"));
}

std::int64_t nanoseconds_of(py::handle date) {
    py::list one;
    // A single date is wrapped in a one-element list so it takes the same path as many, and the
    // only value is returned.
    one.append(date);
    return nanoseconds(one).span()[0];
}

}  // namespace kestrum::bridge

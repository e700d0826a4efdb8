/*
 * Moves cash flows between pandas Series and the core types. A Series indexed by payment date is
 * checked by index kind, and its dates become civil days and its values amounts. New Series are
 * built back from core flows, by date or by time in years. The tenor adjustment and yield pricing
 * chain these conversions around the core remaining-payments and pricing functions.
 */
#include "analysis/bond_factor/attribution/cash_flow_series.hpp"

#include <optional>
#include <string>

#include <pybind11/numpy.h>

#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/pricing.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// This is the first letter of the numpy dtype kind: 'M' is datetime64, 'O' object, 'f' float,
// 'i'/'u' integer, 'b' bool.
char dtype_kind(py::handle index) { return py::str(index.attr("dtype").attr("kind")).cast<std::string>()[0]; }

double real_number(py::handle value) {
    // `PyFloat_AsDouble` also accepts objects with `__float__`. It signals failure as -1.0 with an
    // error set, and -1.0 is also a valid yield, so the error flag decides.
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return number;
}

}  // namespace

core::DatedCashFlow dated_cash_flow(py::handle cash_flow, const char* parameter) {
    bridge::require_series(cash_flow, parameter);
    py::object index = cash_flow.attr("index");
    const char kind = dtype_kind(index);
    // Numbers are no dates: reading them as nanoseconds since 1970 would invent payment dates.
    if (kind != 'M' && kind != 'O') {
        throw py::type_error(std::string(parameter) + " must be indexed by payment date, got an index of " +
                             py::str(index.attr("dtype")).cast<std::string>());
    }
    core::DatedCashFlow flow;
    flow.dates = bridge::civil_days(index);
    const bridge::SeriesValues amounts(cash_flow, parameter);
    flow.amounts.assign(amounts.span().begin(), amounts.span().end());
    return flow;
}

py::object dated_series(const core::DatedCashFlow& flow) {
    return bridge::make_series(std::vector<double>(flow.amounts), bridge::datetime_index(flow.dates));
}

py::object timed_series(std::span<const double> times, std::span<const double> amounts) {
    py::object index = bridge::pandas().attr("Index")(
        bridge::to_array(std::vector<double>(times.begin(), times.end())), "copy"_a = false);
    return bridge::make_series(std::vector<double>(amounts.begin(), amounts.end()), index);
}

py::object cash_flow_tenor_adjustment(py::handle cash_flow, py::handle date) {
    const core::Days day = bridge::day_of(date, "date");
    const core::DatedCashFlow flow = dated_cash_flow(cash_flow);
    // Only payments after `day` remain, with times as years from that day.
    const core::TimedCashFlow left = core::remaining_payments(flow.dates, flow.amounts, day);
    return timed_series(left.times, left.amounts);
}

double ytm_price(py::handle cash_flow, py::handle ytm, py::handle coupon_frequency) {
    const double yield = real_number(ytm);
    std::optional<double> frequency;
    // None leaves the frequency empty, which core pricing receives as no frequency.
    if (!coupon_frequency.is_none()) frequency = real_number(coupon_frequency);
    bridge::require_series(cash_flow, "cash_flow");
    py::object index = cash_flow.attr("index");
    const char kind = dtype_kind(index);
    // Python numbers in an object index read as floats; dates and text do not.
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b' && kind != 'O') {
        throw py::type_error("cash_flow must be indexed by time to payment in years, got an index of " +
                             py::str(index.attr("dtype")).cast<std::string>());
    }
    const bridge::SeriesValues times(index), amounts(cash_flow, "cash_flow");
    return core::ytm_price(times.span(), amounts.span(), yield, frequency);
}

}  // namespace kestrum::attribution

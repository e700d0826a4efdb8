/*
 * Reads one bond's row of the bond table into core::ScheduleTerms, and its dated reset and
 * instalment tables into DatedColumn vectors, then passes them to core::local_schedule and returns
 * the flow as (Series, True) or (None, False). A zero-coupon row needs only its value date,
 * maturity, par and rate. Other rows also give payment count, interval, frequency and the
 * prepayment flag, and only these read the reset table and, when prepaying, the instalment table.
 * get_coupon_rates uses the same row readers to turn a base rate plus resets into one rate per
 * given coupon date.
 */
#include "analysis/bond_factor/attribution/schedule.hpp"

#include <cmath>
#include <string>

#include "analysis/bond_factor/attribution/cash_flow_series.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/panel.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// Indexes the row by label, so a Series or any mapping works; an absent label fails in the row's
// own lookup.
py::object label(py::handle row, const char* name) { return row[py::str(name)]; }

// None becomes core::kMissing; other values go through Python's float conversion. PyFloat_AsDouble
// returns -1.0 on failure, so a real -1.0 is told apart from an error only by PyErr_Occurred.
double number(py::handle row, const char* name) {
    py::object value = label(row, name);
    if (value.is_none()) return core::kMissing;
    const double x = PyFloat_AsDouble(value.ptr());
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return x;
}

core::Days date(py::handle row, const char* name) { return bridge::day_or_none(label(row, name), name); }

// For dates the schedule cannot do without: core::kNoDate becomes ValueError naming the label,
// e.g. "the bond's value_date is missing".
core::Days known_date(py::handle row, const char* name) {
    const core::Days day = date(row, name);
    if (day == core::kNoDate) throw py::value_error(std::string("the bond's ") + name + " is missing");
    return day;
}

}  // namespace

// The frame check names the table by column: "coupon_rate" reports coupon_rate_adjustment, any
// other column bond_prepayment, as the two callers expect. Dates come from the index and values
// from the column in row order, copied so the result owns them.
DatedColumn dated_column(py::handle table, const char* column) {
    bridge::require_frame(table, column == std::string("coupon_rate") ? "coupon_rate_adjustment" : "bond_prepayment");
    DatedColumn result;
    result.dates = bridge::civil_days(table.attr("index"));
    const bridge::SeriesValues values(table[py::str(column)]);
    result.values.assign(values.span().begin(), values.span().end());
    return result;
}

// A zero-coupon row returns after four reads, so it need not carry payment count, interval,
// frequency or prepayment. A coupon bond's maturity is read only when it prepays; otherwise it
// keeps ScheduleTerms' default.
core::ScheduleTerms schedule_terms(py::handle bond_info) {
    core::ScheduleTerms terms;
    terms.zero_coupon = label(bond_info, "coupon_method").equal(py::str("zero_coupon"));
    if (terms.zero_coupon) {
        terms.value_date = known_date(bond_info, "value_date");
        terms.maturity_date = known_date(bond_info, "short_maturity_date");
        terms.par_value = number(bond_info, "par_value");
        terms.coupon_rate = number(bond_info, "coupon_rate");
        return terms;
    }
    terms.payment_count = number(bond_info, "total_payment_number");
    terms.value_date = known_date(bond_info, "value_date");
    terms.coupon_interval = number(bond_info, "coupon_interval");
    terms.coupon_rate = number(bond_info, "coupon_rate");
    terms.coupon_frequency = number(bond_info, "coupon_frequency");
    terms.par_value = number(bond_info, "par_value");
    // Python truth of the cell decides, so any truthy value marks a prepaying bond.
    terms.prepayment = py::bool_(label(bond_info, "prepayment"));
    // A missing maturity leaves no instalment due by it, as comparing with NaT keeps none.
    if (terms.prepayment) terms.maturity_date = date(bond_info, "short_maturity_date");
    return terms;
}

py::tuple schedule_pair(const std::optional<core::DatedCashFlow>& flow) {
    if (!flow) return py::make_tuple(py::none(), false);
    return py::make_tuple(dated_series(*flow), true);
}

// Resets and instalments are read only for coupon bonds; a missing reset table just means no
// resets, but a prepaying bond without its instalment table is a TypeError.
py::tuple calc_cash_flow(py::handle bond_info, py::handle bond_prepayment, py::handle coupon_rate_adjustment) {
    const core::ScheduleTerms terms = schedule_terms(bond_info);
    std::optional<DatedColumn> changes, instalments;
    if (!terms.zero_coupon) {
        if (!coupon_rate_adjustment.is_none()) changes = dated_column(coupon_rate_adjustment, "coupon_rate");
        if (terms.prepayment) {
            if (bond_prepayment.is_none()) {
                throw py::type_error("bond_prepayment is None for a bond that repays in instalments");
            }
            instalments = dated_column(bond_prepayment, "prepay_ratio");
        }
    }
    // The views borrow from changes and instalments, which live until local_schedule returns; an
    // absent table is passed as a null pointer, not as an empty view.
    const core::DatedValues change_view = changes ? changes->view() : core::DatedValues{};
    const core::DatedValues instalment_view = instalments ? instalments->view() : core::DatedValues{};
    return schedule_pair(core::local_schedule(terms, changes ? &change_view : nullptr,
                                              instalments ? &instalment_view : nullptr));
}

// Reads the base rate and frequency from the row whatever its coupon method; the result is a
// Series named coupon_rate indexed by the given coupon dates.
py::object get_coupon_rates(py::handle bond_info, py::handle coupon_dates, py::handle coupon_rate_adjustment) {
    const double base = number(bond_info, "coupon_rate");
    const double frequency = number(bond_info, "coupon_frequency");
    const std::vector<core::Days> dates = bridge::civil_days(coupon_dates);
    const DatedColumn changes = dated_column(coupon_rate_adjustment, "coupon_rate");
    std::vector<double> rates = core::rates_per_period(dates, base, frequency, changes.view());
    return bridge::make_series(std::move(rates), bridge::datetime_index(dates), py::str("coupon_rate"));
}

}  // namespace kestrum::attribution

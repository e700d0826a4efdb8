// calc_one_day_attribution_terms: one day's terms of every bond from that day's tables.
#include <string>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "core/panel.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

std::vector<std::int64_t> rows_of(py::handle table, py::handle universe, const char* parameter) {
    py::object index = table.attr("index");
    if (!py::bool_(index.attr("is_unique"))) {
        throw py::value_error(std::string(parameter) + " repeats an identifier");
    }
    return bridge::positions_in(index, universe);
}

core::LinearCurve series_curve(py::handle curve, const char* what) {
    return {numbers_of(curve.attr("index"), what), numbers_of(curve, what)};
}

std::vector<double> joined(std::span<const double> a, std::span<const double> b) {
    std::vector<double> out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

py::object calc_one_day_attribution_terms(py::object bond_information, py::object current_gov_curve,
                                          py::object current_valuations, py::object current_gov_spot_curve,
                                          py::object previous_exposures, py::object previous_valuations,
                                          py::object previous_gov_curve, py::object previous_gov_spot_curve,
                                          py::object previous_cash_flows, py::object principal_payment,
                                          py::object previous_curve_data) {
    bridge::require_frame(bond_information, "bond_information");
    bridge::require_frame(current_valuations, "current_valuations");
    bridge::require_frame(previous_valuations, "previous_valuations");
    bridge::require_frame(previous_exposures, "previous_exposures");
    bridge::require_frame(previous_curve_data, "previous_curve_data");
    bridge::require_series(current_gov_curve, "current_gov_curve");
    bridge::require_series(previous_gov_curve, "previous_gov_curve");
    bridge::require_series(current_gov_spot_curve, "current_gov_spot_curve");
    bridge::require_series(previous_gov_spot_curve, "previous_gov_spot_curve");
    bridge::require_series(principal_payment, "principal_payment");
    bridge::require_dict(previous_cash_flows, "previous_cash_flows");

    py::object universe = bond_information.attr("index");
    for (py::handle table : {current_valuations, principal_payment, previous_valuations, previous_exposures}) {
        universe = universe.attr("union")(table.attr("index"));
    }
    const std::size_t n = py::len(universe);
    DayRows rows(n);
    const std::vector<std::int64_t> information_row = rows_of(bond_information, universe, "bond_information");
    rows.current = rows_of(current_valuations, universe, "current_valuations");
    rows.previous = rows_of(previous_valuations, universe, "previous_valuations");
    rows.exposure = rows_of(previous_exposures, universe, "previous_exposures");
    rows.principal = rows_of(principal_payment, universe, "principal_payment");
    // Both days' valuations in one set of columns: the previous day's rows follow the current's.
    const auto offset = static_cast<std::int64_t>(py::len(current_valuations));
    for (std::int64_t& row : rows.previous) {
        if (row >= 0) row += offset;
    }
    std::vector<std::int32_t> information_bonds;
    for (const std::int64_t b : bridge::positions_in(universe, bond_information.attr("index"))) {
        information_bonds.push_back(static_cast<std::int32_t>(b));
    }

    const ValuationColumns current(current_valuations), previous(previous_valuations);
    const std::vector<double> clean = joined(current.clean.span(), previous.clean.span());
    const std::vector<double> dirty = joined(current.dirty.span(), previous.dirty.span());
    const std::vector<double> accrued = joined(current.accrued.span(), previous.accrued.span());
    const std::vector<double> ytm = joined(current.ytm.span(), previous.ytm.span());
    const std::vector<double> ttm = joined(current.ttm.span(), previous.ttm.span());
    const ExposureColumns exposures(previous_exposures);
    const bridge::SeriesValues frequency(bond_information[py::str("coupon_frequency")]);
    const bridge::SeriesValues principal(principal_payment, "principal_payment");
    const TermColumns columns =
        term_columns(frequency.span(), {clean, dirty, accrued, ytm, ttm}, exposures, principal.span());

    const core::LinearCurve current_treasury = series_curve(current_gov_curve, "current_gov_curve");
    const core::LinearCurve previous_treasury = series_curve(previous_gov_curve, "previous_gov_curve");
    ValuationCurves curves(previous_curve_data, {});
    curves.start_day(0);
    const std::vector<std::int32_t> curve_codes = curves.codes_of(previous.curve_names);

    // The caller's Series are read where they lie; the dict is looked up once per priced bond.
    std::vector<py::object> flows;
    py::list labels;
    const py::dict cash_flows = py::reinterpret_borrow<py::dict>(previous_cash_flows);
    const DaySources day{
        columns,
        rows,
        information_bonds,
        information_row,
        [&](std::int32_t bond) {
            BondFlow flow;
            if (labels.empty()) labels = universe.attr("tolist")();
            PyObject* pair = PyDict_GetItemWithError(cash_flows.ptr(), labels[static_cast<std::size_t>(bond)].ptr());
            if (pair == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return flow;
            }
            flow.listed = true;
            const py::handle entry(pair);
            py::object cash_flow = entry[py::int_(0)];
            if (cash_flow.is_none()) return flow;
            bridge::require_series(cash_flow, "previous_cash_flows");
            flow.known = true;
            flow.regular = bridge::truth(entry[py::int_(1)]);
            flow.times = held_numbers(cash_flow.attr("index"), "a cash flow's times to payment", flows);
            flow.amounts = held_numbers(cash_flow, "a cash flow", flows);
            if (flow.times.size() != flow.amounts.size()) throw py::value_error("a cash flow's index and values differ in length");
            return flow;
        },
        [&](std::int64_t previous_row) -> const core::LinearCurve& {
            const auto row = static_cast<std::size_t>(previous_row - offset);
            return curves.curve(curve_codes[row], previous.curve_names, row);
        },
        previous_treasury,
        current_treasury,
        [&] {
            py::object change = current_gov_spot_curve.attr("__sub__")(previous_gov_spot_curve);
            const bridge::SeriesValues values(change);
            return KeyTenors(change.attr("index")).move(values.span());
        },
    };
    const DayTerms terms = day_terms(day);
    std::vector<std::int64_t> positions(terms.bonds.begin(), terms.bonds.end());
    py::object index = universe.attr("take")(py::array_t<std::int64_t>(static_cast<py::ssize_t>(positions.size()), positions.data()));
    index = index.attr("rename")("order_book_id");
    return bridge::make_frame(term_panel(terms.terms), index, one_day_columns());
}

}  // namespace kestrum::attribution

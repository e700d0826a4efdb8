// calc_daily_attribution_terms: the window's days in one pass, stacked into one table.
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/builder.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "analysis/bond_factor/attribution/window_terms.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

py::object calc_daily_attribution_terms(py::object basic_infos, py::object chinabond_valuations,
                                        py::object gov_curves, py::object gov_spot_curves, py::object exposures,
                                        py::object cash_flow_builder, py::object trading_dates,
                                        py::object principal_payments, py::object curve_data) {
    bridge::require_frames({{basic_infos, "basic_infos"},
                            {chinabond_valuations, "chinabond_valuations"},
                            {gov_curves, "gov_curves"},
                            {gov_spot_curves, "gov_spot_curves"},
                            {exposures, "exposures"}});
    bridge::require_series(principal_payments, "principal_payments");
    bridge::require_frame(curve_data, "curve_data");
    // Each of these tables must be indexed by (bond, date), which the window step relies on when
    // it matches rows.
    for (const auto& [table, name] : {std::pair{chinabond_valuations, "chinabond_valuations"}, {exposures, "exposures"},
                                      {principal_payments, "principal_payments"}, {curve_data, "curve_data"}}) {
        require_bond_date_index(table, name);
    }
    // The isinstance check comes before the cast so that a wrong object gives this message rather
    // than a pybind11 cast error.
    if (!py::isinstance<CashFlowBuilder>(cash_flow_builder)) {
        throw py::type_error("cash_flow_builder must be a CashFlowBuilder");
    }
    if (!py::bool_(basic_infos.attr("index").attr("is_unique"))) throw py::value_error("basic_infos repeats a bond");

    const WindowTerms window = window_terms(
        {basic_infos, chinabond_valuations, gov_curves, gov_spot_curves, exposures, principal_payments, curve_data},
        cash_flow_builder.cast<CashFlowBuilder&>(), trading_dates);
    // When no bond-day is left, the error names the bonds and, if there are any dates, the first
    // and last date labels of the window.
    if (window.stacked.bonds.empty()) {
        const py::list& dates = window.date_labels;
        std::string span;
        if (!dates.empty()) span = " 在 " + ymd(dates[0]) + " - " + ymd(dates[dates.size() - 1]);
        bridge::raise_no_data("没有可归因的交易日: " + first_three(basic_infos.attr("index")) + span);
    }
    // Without a base object, pybind11's `array_t(size, ptr)` copies the data, so the arrays
    // outlive `window`.
    const auto codes = [](const std::vector<std::int32_t>& values) {
        return py::array_t<std::int32_t>(static_cast<py::ssize_t>(values.size()), values.data());
    };
    // `verify_integrity=False` skips pandas' check, so every bond code must index `window.bonds`
    // and every date code `window.date_codes` must index the date level.
    py::object index = bridge::pandas().attr("MultiIndex")(
        "levels"_a = py::make_tuple(window.bonds, date_level(window.dates)),
        "codes"_a = py::make_tuple(codes(window.stacked.bonds), codes(window.date_codes)),
        "names"_a = py::make_tuple("order_book_id", "date"), "verify_integrity"_a = false);
    return bridge::make_frame(term_panel(window.stacked.terms), index, one_day_columns());
}

}  // namespace kestrum::attribution

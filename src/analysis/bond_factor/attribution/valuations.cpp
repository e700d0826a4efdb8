// ChinaBond short valuations of a bond list and the daily holding returns computed from them.
#include <array>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/checks.hpp"
#include "core/holding_returns.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// Looked up on each call, not kept.
py::object bond_client() { return bridge::movarex().attr("bond"); }

// The valuation fields requested; calc_daily_holding_returns reads five of them by name from this
// function's answer, so dropping one of those fails there at the column lookup.
py::list valuation_fields() {
    py::list fields;
    for (const char* f : {"accrued_interest_intraday", "accrued_interest_eod", "residual_principal", "dirty_price_eod",
                          "clean_price", "ytm", "time_to_maturity", "curve_name", "implied_credit_rate"}) {
        fields.append(f);
    }
    return fields;
}

// The level names given to the returned Series' index, whatever the input levels were called.
py::object level_names() { return py::make_tuple("order_book_id", "date"); }

}  // namespace

// The request starts at the trading date before start_date, so the window's first day has a
// previous valuation to measure from. A None answer raises the no-data error naming the first
// bonds and the widened range.
py::object get_china_bond_valuation(py::object bond_list, py::object start_date, py::object end_date) {
    py::object start = bridge::date_argument(start_date, "start_date");
    py::object end = bridge::date_argument(end_date, "end_date");
    py::object pre_start =
        bridge::date_argument(bond_client().attr("get_previous_trading_date")(start), "the previous trading date");
    py::object valuations = bond_client().attr("get_valuation")(bond_list, pre_start, end, "valuation_type"_a = "short",
                                                                "fields"_a = valuation_fields());
    if (valuations.is_none()) {
        bridge::raise_no_data("缺失中债估值数据: " + first_three(bond_list) + " 在 " + ymd(pre_start) + " - " +
                              ymd(end));
    }
    bridge::require_frame(valuations, "the valuation answer");
    require_bond_date_index(valuations, "the valuation answer");
    py::object index = valuations.attr("index");
    // Of repeated (bond, date) pairs only the first row is kept; the index is read again because
    // loc yields a new frame.
    if (py::bool_(index.attr("has_duplicates"))) {
        valuations = valuations.attr("loc")[index.attr("duplicated")("keep"_a = "first").attr("__invert__")()];
        index = valuations.attr("index");
    }
    // A date level that is not a DatetimeIndex is rebuilt from arrays with its dates converted,
    // keeping the level names, so later readers of level 1 get datetimes.
    py::object dates = index.attr("levels")[py::int_(1)];
    if (!py::isinstance(dates, bridge::pandas().attr("DatetimeIndex"))) {
        py::list arrays;
        arrays.append(index.attr("get_level_values")(0));
        arrays.append(bridge::date_index(index.attr("get_level_values")(1), "the valuation answer's dates"));
        valuations.attr("index") = bridge::pandas().attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = index.attr("names"));
    }
    return valuations;
}

// Returns the holding, clean and residual-principal Series on the input's rows, levels renamed;
// the per-row arithmetic is core::holding_returns over the five columns.
py::tuple calc_daily_holding_returns(py::object chinabond_valuations) {
    bridge::require_frame(chinabond_valuations, "chinabond_valuations");
    require_bond_date_index(chinabond_valuations, "chinabond_valuations");
    const auto column = [&](const char* name) { return bridge::SeriesValues(chinabond_valuations[py::str(name)]); };
    const bridge::SeriesValues intraday = column("accrued_interest_intraday"), eod = column("accrued_interest_eod"),
                               principal = column("residual_principal"), dirty = column("dirty_price_eod"),
                               clean = column("clean_price");
    py::object index = chinabond_valuations.attr("index");
    const bridge::LevelCodes bonds(index, 0);
    const bridge::Int64Values dates = bridge::nanoseconds(index.attr("get_level_values")(1), "chinabond_valuations");
    // Each row is measured against the bond's row before it, which must be its previous date.
    const std::int64_t descending =
        core::first_descending_row(bonds.span(), dates.span(), bonds.n_labels(), bridge::kNaT);
    // A negative result means each bond's dates ascend; otherwise the offending row's (bond, date)
    // label is put in the error.
    if (descending >= 0) {
        throw py::value_error("chinabond_valuations must hold each bond's rows in ascending date order: " +
                              bridge::text_of(index[py::int_(descending)]) + " follows a later date of its bond");
    }
    core::HoldingReturns returns = core::holding_returns(
        {bonds.span(), dates.span(), intraday.span(), eod.span(), principal.span(), dirty.span(), clean.span()});
    py::object named = index.attr("set_names")(level_names());
    return py::make_tuple(bridge::make_series(std::move(returns.holding), named, py::str("holding_return")),
                          bridge::make_series(std::move(returns.clean), named, py::str("clean_return")),
                          bridge::make_series(std::move(returns.principal), named, py::str("residual_principal")));
}

}  // namespace kestrum::attribution

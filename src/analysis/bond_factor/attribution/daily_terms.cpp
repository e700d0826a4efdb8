// daily_bond_factor_attribution_terms: every bond's holding return and its decomposition per
// return day of a window, with the bucket exposures and key-rate durations handed on.
#include <cmath>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/bond_terms.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

py::list key_rate_columns() {
    py::list columns;
    for (const char* c : core::kKeyRateLabels) columns.append(c);
    return columns;
}

// The rows of a table whose date (index level 1) is on or after `start`.
py::object from_date(py::handle table, py::handle start) {
    // Level 1 is the date. `__ge__` gives a boolean mask, so with start 2024-01-03 a row dated
    // 2024-01-02 is dropped and one dated 2024-01-03 is kept.
    py::object dates = table.attr("index").attr("get_level_values")(1);
    return table.attr("loc")[dates.attr("__ge__")(start)];
}

// A negative row means the key is absent from that table, and it reads as missing.
double at(std::span<const double> column, std::int64_t row) {
    return row < 0 ? core::kMissing : column[static_cast<std::size_t>(row)];
}

}  // namespace

py::tuple daily_bond_factor_attribution_terms(py::object bond_list, py::object start_date, py::object end_date) {
    // Read once: a time of day or a time zone would otherwise cut the first day at the wrong hour.
    start_date = bridge::date_argument(start_date, "start_date");
    end_date = bridge::date_argument(end_date, "end_date");
    py::object valuations = global("_get_china_bond_valuation")(bond_list, start_date, end_date);
    py::tuple market = global("collect_data")(bond_list, start_date, end_date, valuations);
    // The eight items are unpacked by position, so their order must match `collect_data`'s answer.
    if (py::len(market) != 8) throw py::value_error("collect_data must answer eight items");
    py::object basic_infos = market[0], gov_curves = market[1], gov_spot_curves = market[2], exposures = market[3],
               cash_flow_builder = market[4], trading_dates = market[5], classification_exposures = market[6],
               curve_data = market[7];
    // A window without a trading date has no day to explain.
    if (py::len(trading_dates) < 2) {
        std::string window;
        // With one trading date, the message spans from that date to `end_date`.
        if (py::len(trading_dates)) window = " 在 " + ymd(trading_dates[py::int_(0)]) + " - " + ymd(end_date);
        bridge::raise_no_data("没有可归因的交易日: " + first_three(bond_list) + window);
    }
    // Exposures are kept from the second trading date on, the first date after the window's
    // opening date.
    classification_exposures = from_date(classification_exposures, trading_dates[py::int_(1)]);

    // The third holding Series is what `calc_daily_attribution_terms` takes as its principal
    // payments.
    py::tuple holding = global("calc_daily_holding_returns")(valuations);
    if (py::len(holding) != 3) throw py::value_error("calc_daily_holding_returns must answer three Series");
    py::object terms = global("calc_daily_attribution_terms")(basic_infos, valuations, gov_curves, gov_spot_curves,
                                                              exposures, cash_flow_builder, trading_dates, holding[2],
                                                              curve_data);
    // Unlike the exposures, the returns are cut at `start_date` itself.
    py::object holding_return = from_date(holding[0], start_date), clean_return = from_date(holding[1], start_date);
    bridge::require_series(holding_return, "holding_return");
    bridge::require_series(clean_return, "clean_return");
    bridge::require_frame(terms, "the daily terms");
    require_bond_date_index(terms, "the daily terms");

    const BondDateAxes axes = bond_date_axes(
        {holding_return.attr("index"), clean_return.attr("index"), terms.attr("index")}, "the daily returns");
    // Each key appears in at least one of the three indexes. A key missing from a table maps to
    // row -1 there.
    const std::vector<core::RowKey> keys = axes.union_of({0, 1, 2});
    const bridge::SeriesValues holding_values(holding_return), clean_values(clean_return);
    const bridge::SeriesValues spread(terms[py::str("spread_return")]), carry(terms[py::str("carry_return")]),
        interest_rate(terms[py::str("interest_rate_return")]);
    const bridge::FrameValues term_values(terms);
    const core::PanelView term_view = term_values.view();

    core::Panel table(keys.size(), 4 + term_view.cols);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::int64_t h = axes.row(0, keys[i]), c = axes.row(1, keys[i]), t = axes.row(2, keys[i]);
        const double clean = at(clean_values.span(), c);
        double explained = core::kMissing;
        // The sum skips NaN parts, so spread 0.001, carry NaN and rate 0.002 give 0.003. Three NaN
        // parts give 0, not missing. Only a bond-day absent from the terms has no explained
        // return.
        if (t >= 0) {
            explained = 0.0;
            for (const double part : {at(spread.span(), t), at(carry.span(), t), at(interest_rate.span(), t)}) {
                if (!std::isnan(part)) explained += part;
            }
        }
        table(i, 0) = at(holding_values.span(), h);
        table(i, 1) = clean;
        // The coupon return is holding minus clean, e.g. 0.005 - 0.003 = 0.002. A missing side
        // makes it NaN. The residual is the clean return left unexplained by the terms.
        table(i, 2) = table(i, 0) - clean;
        table(i, 3) = clean - explained;
        // The term columns follow the four return columns, in the terms table's own column order,
        // matching the labels appended below.
        for (std::size_t k = 0; k < term_view.cols; ++k) table(i, 4 + k) = t < 0 ? core::kMissing : term_view(static_cast<std::size_t>(t), k);
    }
    py::list columns;
    for (const char* c : {"holding_return", "clean_return", "coupon_return", "residual_return"}) columns.append(c);
    for (py::handle c : terms.attr("columns")) columns.append(c);
    py::object return_terms = bridge::make_frame(std::move(table), axes.index(keys), columns);
    // The key-rate columns are taken from every exposure row, with no date cut.
    py::object krd = exposures[key_rate_columns()];
    return py::make_tuple(return_terms, classification_exposures, krd);
}

}  // namespace kestrum::attribution

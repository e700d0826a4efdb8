// calc_daily_attribution_terms: the window's trading dates walked in consecutive pairs, each day's
// terms computed from the window-wide tables split by date once.
#include <optional>
#include <string>
#include <unordered_map>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/builder.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/logging.hpp"
#include "bridge/modules.hpp"
#include "core/grouping.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// The rows of a table indexed (order_book_id, date), by trading date: each row's universe bond,
// and the rows of each trading date.
struct RowsByDate {
    std::vector<std::int32_t> bond;
    core::RowGroups days;

    RowsByDate(py::handle index, py::handle universe, const std::unordered_map<std::int64_t, std::size_t>& trading) {
        const bridge::LevelCodes bonds(index, 0), dates(index, 1);
        const std::vector<std::int64_t> bond_of_label = bridge::positions_in(universe, bonds.labels());
        const bridge::Int64Values date_of_label = bridge::nanoseconds(dates.labels());
        std::vector<std::int64_t> day_of_label;
        for (const std::int64_t ns : date_of_label.span()) {
            const auto it = trading.find(ns);
            day_of_label.push_back(it == trading.end() ? -1 : static_cast<std::int64_t>(it->second));
        }
        const std::size_t n = bonds.size();
        bond.resize(n, -1);
        std::vector<std::int64_t> day(n, -1);
        for (std::size_t row = 0; row < n; ++row) {
            const std::int64_t b = bonds.span()[row], d = dates.span()[row];
            if (b >= 0) bond[row] = static_cast<std::int32_t>(bond_of_label[static_cast<std::size_t>(b)]);
            if (d >= 0) day[row] = day_of_label[static_cast<std::size_t>(d)];
        }
        days = core::group_rows(day, trading.size());
    }

    bool has(std::size_t day) const { return !days.of(day).empty(); }

    // Puts the day's rows into `slots` (per universe bond); ValueError for a bond twice on the day.
    void place(std::size_t day, std::vector<std::int64_t>& slots, const char* table) const {
        for (const std::size_t row : days.of(day)) {
            const std::int32_t b = bond[row];
            if (b < 0) continue;
            if (slots[static_cast<std::size_t>(b)] >= 0) {
                throw py::value_error(std::string(table) + " repeats a bond on one date");
            }
            slots[static_cast<std::size_t>(b)] = static_cast<std::int64_t>(row);
        }
    }

    void clear(std::size_t day, std::vector<std::int64_t>& slots) const {
        for (const std::size_t row : days.of(day)) {
            if (bond[row] >= 0) slots[static_cast<std::size_t>(bond[row])] = -1;
        }
    }
};

// A curve table (dates by tenor): the row of each date and the curve of a row.
struct CurveTable {
    py::object columns;
    bridge::FrameValues values;
    std::vector<double> tenors;
    std::unordered_map<std::int64_t, std::size_t> row_of_date;

    explicit CurveTable(py::handle table)
        : columns(table.attr("columns")), values(table), tenors(numbers_of(columns, "the tenors of a curve table")) {
        const bridge::Int64Values dates = bridge::nanoseconds(table.attr("index"));
        for (std::size_t i = 0; i < dates.size(); ++i) row_of_date.emplace(dates.span()[i], i);
    }

    // The row of the date; KeyError(date) when the table has none.
    std::size_t row(std::int64_t ns, py::handle date) const {
        const auto it = row_of_date.find(ns);
        if (it == row_of_date.end()) bridge::raise_key_error(date);
        return it->second;
    }

    std::vector<double> rates(std::size_t row) const {
        const core::PanelView v = values.view();
        std::vector<double> out(v.cols);
        for (std::size_t k = 0; k < v.cols; ++k) out[k] = v(row, k);
        return out;
    }

    core::LinearCurve curve(std::size_t row) const { return {tenors, rates(row)}; }
};

}  // namespace

py::object calc_daily_attribution_terms(py::object basic_infos, py::object chinabond_valuations,
                                        py::object gov_curves, py::object gov_spot_curves, py::object exposures,
                                        py::object cash_flow_builder, py::object trading_dates,
                                        py::object principal_payments, py::object curve_data) {
    bridge::require_frame(basic_infos, "basic_infos");
    bridge::require_frame(chinabond_valuations, "chinabond_valuations");
    bridge::require_frame(gov_curves, "gov_curves");
    bridge::require_frame(gov_spot_curves, "gov_spot_curves");
    bridge::require_frame(exposures, "exposures");
    bridge::require_series(principal_payments, "principal_payments");
    bridge::require_frame(curve_data, "curve_data");
    for (const auto& [table, name] : {std::pair{chinabond_valuations, "chinabond_valuations"}, {exposures, "exposures"},
                                      {principal_payments, "principal_payments"}, {curve_data, "curve_data"}}) {
        require_bond_date_index(table, name);
    }
    if (!py::isinstance<CashFlowBuilder>(cash_flow_builder)) {
        throw py::type_error("cash_flow_builder must be a CashFlowBuilder");
    }
    CashFlowBuilder& builder = cash_flow_builder.cast<CashFlowBuilder&>();
    if (!py::bool_(basic_infos.attr("index").attr("is_unique"))) throw py::value_error("basic_infos repeats a bond");

    const py::list dates(trading_dates);
    const bridge::Int64Values trading_ns = bridge::nanoseconds(dates, "trading_dates");
    std::unordered_map<std::int64_t, std::size_t> trading;
    for (std::size_t i = 0; i < trading_ns.size(); ++i) {
        if (i && trading_ns.span()[i] <= trading_ns.span()[i - 1]) {
            throw py::value_error("trading_dates must be ascending, each date once");
        }
        trading.emplace(trading_ns.span()[i], i);
    }

    py::object universe = basic_infos.attr("index");
    for (py::handle table : {chinabond_valuations, exposures, principal_payments}) {
        universe = universe.attr("union")(table.attr("index").attr("levels")[py::int_(0)]);
    }
    const std::size_t n = py::len(universe);
    const RowsByDate valuation_days(chinabond_valuations.attr("index"), universe, trading);
    const RowsByDate exposure_days(exposures.attr("index"), universe, trading);
    const RowsByDate principal_days(principal_payments.attr("index"), universe, trading);
    const std::vector<std::int64_t> information_row = bridge::positions_in(basic_infos.attr("index"), universe);
    std::vector<std::int32_t> information_bonds;
    for (const std::int64_t b : bridge::positions_in(universe, basic_infos.attr("index"))) {
        information_bonds.push_back(static_cast<std::int32_t>(b));
    }
    std::unordered_map<std::string, std::int32_t> bond_of_id;
    for (std::size_t b = 0; b < n; ++b) {
        py::object label = universe[py::int_(b)];
        if (PyUnicode_Check(label.ptr())) bond_of_id.emplace(label.cast<std::string>(), static_cast<std::int32_t>(b));
    }

    const ValuationColumns valuations(chinabond_valuations);
    const ExposureColumns exposure_columns(exposures);
    const bridge::SeriesValues frequency(basic_infos[py::str("coupon_frequency")]);
    const bridge::SeriesValues principal(principal_payments, "principal_payments");
    TermColumns columns{frequency.span(),       valuations.clean.span(), valuations.dirty.span(),
                        valuations.accrued.span(), valuations.ytm.span(), valuations.ttm.span(),
                        {},                        exposure_columns.convexity.span(), principal.span()};
    for (std::size_t k = 0; k < core::kKeyRates; ++k) columns.key_rates[k] = exposure_columns.key_rates[k].span();

    const CurveTable yields(gov_curves), spots(gov_spot_curves);
    const bridge::Int64Values curve_dates =
        bridge::nanoseconds(curve_data.attr("index").attr("get_level_values")(1), "curve_data");
    ValuationCurves curves(curve_data, curve_dates.span());
    const std::vector<std::int32_t> curve_codes = curves.codes_of(valuations.curve_names);

    DayRows rows(n);
    std::vector<std::int64_t> flow_entry(n, -1);
    std::vector<core::RowKey> keys;
    std::vector<core::OneDayTerms> terms;
    std::optional<std::string> bonds_text;

    for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
        const std::size_t prev = i, cur = i + 1;
        const std::int64_t prev_ns = trading_ns.span()[prev], cur_ns = trading_ns.span()[cur];
        py::object previous_date = dates[prev], current_date = dates[cur];
        if (!valuation_days.has(cur) || !valuation_days.has(prev)) continue;
        const std::size_t current_yield = yields.row(cur_ns, current_date);
        const std::size_t previous_yield = yields.row(prev_ns, previous_date);
        const std::size_t current_spot = spots.row(cur_ns, current_date);
        const std::size_t previous_spot = spots.row(prev_ns, previous_date);
        if (!exposure_days.has(prev)) {
            if (!bonds_text) bonds_text = text(basic_infos.attr("index"));
            global("analysis_context").attr("logger").attr("warning")("no exposure at date " + text(previous_date) +
                                                                      " with " + *bonds_text);
            continue;
        }
        DayCashFlows flows;
        {
            const bridge::ScopedTimer timer("CashFlowBuilder.get_cash_flow_at");
            flows = builder.day_cash_flows(previous_date);
        }
        if (!principal_days.has(cur)) bridge::raise_key_error(current_date);
        if (!curves.has_points(prev_ns)) bridge::raise_key_error(previous_date);

        const bridge::ScopedTimer timer("calc_one_day_attribution_terms");
        const core::LinearCurve current_treasury = yields.curve(current_yield);
        const core::LinearCurve previous_treasury = yields.curve(previous_yield);
        curves.start_day(prev_ns);
        valuation_days.place(prev, rows.previous, "chinabond_valuations");
        valuation_days.place(cur, rows.current, "chinabond_valuations");
        exposure_days.place(prev, rows.exposure, "exposures");
        principal_days.place(cur, rows.principal, "principal_payments");
        std::vector<std::int32_t> flow_bonds;
        for (std::size_t k = 0; k < flows.size(); ++k) {
            const auto it = bond_of_id.find(builder.bond_id(flows.bonds[k]));
            if (it == bond_of_id.end()) continue;
            flow_entry[static_cast<std::size_t>(it->second)] = static_cast<std::int64_t>(k);
            flow_bonds.push_back(it->second);
        }
        const DaySources day{
            columns,
            rows,
            information_bonds,
            information_row,
            [&](std::int32_t bond) {
                BondFlow flow;
                const std::int64_t k = flow_entry[static_cast<std::size_t>(bond)];
                if (k < 0) return flow;
                const auto entry = static_cast<std::size_t>(k);
                flow.listed = true;
                flow.known = flows.known[entry];
                flow.regular = flows.regular[entry];
                flow.times = flows.times_of(entry);
                flow.amounts = flows.amounts_of(entry);
                return flow;
            },
            [&](std::int64_t previous_row) -> const core::LinearCurve& {
                const auto row = static_cast<std::size_t>(previous_row);
                return curves.curve(curve_codes[row], valuations.curve_names, row);
            },
            previous_treasury,
            current_treasury,
            [&] {
                const std::vector<double> before = spots.rates(previous_spot), after = spots.rates(current_spot);
                std::vector<double> change(after.size());
                for (std::size_t k = 0; k < change.size(); ++k) change[k] = after[k] - before[k];
                return spot_move_of(spots.columns, change);
            },
        };
        const DayTerms day_result = day_terms(day);
        for (std::size_t j = 0; j < day_result.bonds.size(); ++j) {
            keys.push_back({day_result.bonds[j], static_cast<std::int32_t>(cur)});
            terms.push_back(day_result.terms[j]);
        }
        valuation_days.clear(prev, rows.previous);
        valuation_days.clear(cur, rows.current);
        exposure_days.clear(prev, rows.exposure);
        principal_days.clear(cur, rows.principal);
        for (const std::int32_t b : flow_bonds) flow_entry[static_cast<std::size_t>(b)] = -1;
    }

    if (keys.empty()) {
        std::string window;
        if (!dates.empty()) window = " 在 " + ymd(dates[0]) + " - " + ymd(dates[dates.size() - 1]);
        bridge::raise_no_data("没有可归因的交易日: " + first_three(basic_infos.attr("index")) + window);
    }
    std::vector<std::int32_t> bond_codes, date_codes;
    for (const core::RowKey key : keys) {
        bond_codes.push_back(key.bond);
        date_codes.push_back(key.date);
    }
    py::object index = bridge::pandas().attr("MultiIndex")(
        "levels"_a = py::make_tuple(universe, date_index(trading_ns.span())),
        "codes"_a = py::make_tuple(py::array_t<std::int32_t>(static_cast<py::ssize_t>(bond_codes.size()), bond_codes.data()),
                                   py::array_t<std::int32_t>(static_cast<py::ssize_t>(date_codes.size()), date_codes.data())),
        "names"_a = py::make_tuple("order_book_id", "date"), "verify_integrity"_a = false);
    return bridge::make_frame(term_panel(terms), index, one_day_columns());
}

}  // namespace kestrum::attribution

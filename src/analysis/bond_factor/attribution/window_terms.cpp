/*
 * Walks each consecutive pair of trading dates once and stacks every qualifying day's attribution
 * terms into one WindowTerms. The Window constructor indexes everything up front: the universe is
 * the union of the bonds of the info, valuation, exposure and principal tables, RowsByDate maps
 * each table's rows to universe bond and trading day, and CurveTable maps each curve table's rows
 * to trading days. For each day, per-bond row slots are filled for the previous and current dates,
 * day_terms reads them through DaySources, and the slots are then reset to -1 so the next day
 * starts empty. Trading dates must ascend with no repeats, and a bond twice on one day raises
 * ValueError.
 */
#include "analysis/bond_factor/attribution/window_terms.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/logging.hpp"
#include "bridge/pandas.hpp"
#include "core/grouping.hpp"

namespace kestrum::attribution {

namespace {

using TradingDays = std::unordered_map<std::int64_t, std::size_t>;

// The rows of a table indexed (order_book_id, date), by trading date: each row's universe bond,
// and the rows of each trading date.
class RowsByDate {
public:
    // Each distinct level label is mapped once, bond labels to universe positions and date labels
    // to trading-day numbers (-1 for a date not traded), and each row then reads its labels'
    // results. Rows with a missing code keep -1, and rows are grouped by day over trading.size()
    // days.
    RowsByDate(py::handle index, py::handle universe, const TradingDays& trading) {
        const bridge::LevelCodes bonds(index, 0), dates(index, 1);
        const std::vector<std::int64_t> bond_of_label = bridge::positions_in(universe, bonds.labels());
        const bridge::Int64Values date_of_label = bridge::nanoseconds(dates.labels());
        std::vector<std::int64_t> day_of_label;
        for (const std::int64_t ns : date_of_label.span()) {
            const auto it = trading.find(ns);
            day_of_label.push_back(it == trading.end() ? -1 : static_cast<std::int64_t>(it->second));
        }
        const std::size_t n = bonds.size();
        bond_.resize(n, -1);
        std::vector<std::int64_t> day(n, -1);
        for (std::size_t row = 0; row < n; ++row) {
            const std::int64_t b = bonds.span()[row], d = dates.span()[row];
            if (b >= 0) bond_[row] = static_cast<std::int32_t>(bond_of_label[static_cast<std::size_t>(b)]);
            if (d >= 0) day[row] = day_of_label[static_cast<std::size_t>(d)];
        }
        days_ = core::group_rows(day, trading.size());
    }

    bool has(std::size_t day) const { return !days_.of(day).empty(); }

    // Puts the day's rows into `slots` (per universe bond); ValueError for a bond twice on the day.
    void place(std::size_t day, std::vector<std::int64_t>& slots, const char* table) const {
        // Slots hold -1 when empty. Since clear resets each day's slots, a slot already set here
        // can only be a second row of the bond on this day. Rows outside the universe are skipped.
        for (const std::size_t row : days_.of(day)) {
            const std::int32_t b = bond_[row];
            if (b < 0) continue;
            if (slots[static_cast<std::size_t>(b)] >= 0) {
                throw py::value_error(std::string(table) + " repeats a bond on one date");
            }
            slots[static_cast<std::size_t>(b)] = static_cast<std::int64_t>(row);
        }
    }

    // Resets just the slots this day set, so the cost follows the day's rows, not the universe
    // size.
    void clear(std::size_t day, std::vector<std::int64_t>& slots) const {
        for (const std::size_t row : days_.of(day)) {
            if (bond_[row] >= 0) slots[static_cast<std::size_t>(bond_[row])] = -1;
        }
    }

private:
    std::vector<std::int32_t> bond_;
    core::RowGroups days_;
};

// A curve table (dates by tenor): the row of each trading day, -1 for none, and its rates.
class CurveTable {
public:
    // columns is declared before values_ and tenors_, so it is initialised first; tenors_ reads
    // it, which makes that member order necessary.
    CurveTable(py::handle table, std::span<const std::int64_t> trading)
        : columns(table.attr("columns")), values_(table), tenors_(numbers_of(columns, "the tenors of a curve table")) {
        const bridge::Int64Values dates = bridge::nanoseconds(table.attr("index"));
        std::unordered_map<std::int64_t, std::size_t> row_of_date;
        // emplace keeps the first row of a repeated date.
        for (std::size_t i = 0; i < dates.size(); ++i) row_of_date.emplace(dates.span()[i], i);
        for (const std::int64_t ns : trading) {
            const auto it = row_of_date.find(ns);
            row_of_day_.push_back(it == row_of_date.end() ? -1 : static_cast<std::int64_t>(it->second));
        }
    }

    py::object columns;

    // The row of the trading day; KeyError(date) when the table has none.
    std::size_t row(std::size_t day, const py::list& dates) const {
        // The KeyError carries the trading date's label as given.
        if (row_of_day_[day] < 0) bridge::raise_key_error(dates[day]);
        return static_cast<std::size_t>(row_of_day_[day]);
    }

    // One rate per tenor column, copied from the table's values.
    std::vector<double> rates(std::size_t row) const {
        const core::PanelView v = values_.view();
        std::vector<double> out(v.cols);
        for (std::size_t k = 0; k < v.cols; ++k) out[k] = v(row, k);
        return out;
    }

    core::LinearCurve curve(std::size_t row) const { return {tenors_, rates(row)}; }

private:
    bridge::FrameValues values_;
    std::vector<double> tenors_;
    std::vector<std::int64_t> row_of_day_;
};

// Maps nanoseconds to position; e.g. [d0, d1, d1] raises at i = 2, as an equal date is not
// ascending.
TradingDays trading_days(std::span<const std::int64_t> ns) {
    TradingDays trading;
    for (std::size_t i = 0; i < ns.size(); ++i) {
        if (i && ns[i] <= ns[i - 1]) throw py::value_error("trading_dates must be ascending, each date once");
        trading.emplace(ns[i], i);
    }
    return trading;
}

// Starts from the basic_infos index and adds level 0 of the three (bond, date) tables; the curve
// tables add no bonds.
py::object universe_of(const WindowTables& t) {
    py::object universe = t.basic_infos.attr("index");
    for (py::handle table : {t.valuations, t.exposures, t.principal_payments}) {
        universe = universe.attr("union")(table.attr("index").attr("levels")[py::int_(0)]);
    }
    return universe;
}

// The window, indexed once; `run` walks its days.
class Window {
public:
    // Members initialise in declaration order, which these steps rely on: trading_ before the
    // RowsByDate members, universe_ before them and rows_, the column readers before columns_,
    // spots_ before key_tenors_, curve_dates_ before curves_, curves_ and valuations_ before
    // curve_codes_.
    Window(const WindowTables& t, CashFlowBuilder& builder, py::handle trading_dates)
        : tables_(t),
          builder_(builder),
          dates_(py::reinterpret_borrow<py::object>(trading_dates)),
          ns_(bridge::nanoseconds(dates_, "trading_dates")),
          trading_(trading_days(ns_.span())),
          universe_(universe_of(t)),
          n_(py::len(universe_)),
          valuation_days_(t.valuations.attr("index"), universe_, trading_),
          exposure_days_(t.exposures.attr("index"), universe_, trading_),
          principal_days_(t.principal_payments.attr("index"), universe_, trading_),
          information_row_(bridge::positions_in(t.basic_infos.attr("index"), universe_)),
          valuations_(t.valuations),
          exposures_(t.exposures),
          frequency_(t.basic_infos[py::str("coupon_frequency")]),
          principal_(t.principal_payments, "principal_payments"),
          columns_(term_columns(frequency_.span(), valuations_.spans(), exposures_, principal_.span())),
          yields_(t.gov_curves, ns_.span()),
          spots_(t.gov_spot_curves, ns_.span()),
          key_tenors_(spots_.columns),
          curve_dates_(bridge::nanoseconds(t.curve_data.attr("index").attr("get_level_values")(1), "curve_data")),
          curves_(t.curve_data, curve_dates_.span()),
          curve_codes_(curves_.codes_of(valuations_.curve_names)),
          rows_(n_),
          flow_entry_(n_, -1) {
        // The universe position of each basic_infos row, in row order; information_row_ maps the
        // other way.
        for (const std::int64_t b : bridge::positions_in(universe_, t.basic_infos.attr("index"))) {
            information_bonds_.push_back(static_cast<std::int32_t>(b));
        }
        // Translates the builder's bond numbers in each day's flows into universe positions.
        for (const std::int64_t b : bridge::positions_in(universe_, builder.bond_labels())) {
            universe_bond_.push_back(static_cast<std::int32_t>(b));
        }
        // A day's rows are about the bonds valued that day: room for them all at once spares
        // copying the stack as it grows.
        const std::size_t rows = py::len(t.valuations);
        stacked_.bonds.reserve(rows);
        stacked_.terms.reserve(rows);
        date_codes_.reserve(rows);
    }

    // Day pairs are (0, 1), (1, 2) and so on; with fewer than two trading dates nothing is
    // stacked.
    WindowTerms run() {
        for (std::size_t cur = 1; cur < ns_.size(); ++cur) day(cur - 1, cur);
        return {universe_, dates_, {ns_.span().begin(), ns_.span().end()}, std::move(stacked_), std::move(date_codes_)};
    }

private:
    // The pair (prev, cur) of trading days: skipped without valuations on either, skipped with the
    // warning without the previous day's exposures, else its terms stacked under `cur`.
    void day(std::size_t prev, std::size_t cur) {
        // Check order matters: a day missing valuations on either date is skipped before any curve
        // row is looked up; yield and spot rows raise KeyError before the exposure check, so a day
        // without exposures still needs both curve rows.
        if (!valuation_days_.has(cur) || !valuation_days_.has(prev)) return;
        const std::size_t current_yield = yields_.row(cur, dates_), previous_yield = yields_.row(prev, dates_);
        const std::size_t current_spot = spots_.row(cur, dates_), previous_spot = spots_.row(prev, dates_);
        if (!exposure_days_.has(prev)) {
            warn_no_exposure(prev);
            return;
        }
        // Its own scope, so the timer line covers only the builder's request.
        DayCashFlows flows;
        {
            const bridge::ScopedTimer timer("CashFlowBuilder.get_cash_flow_at");
            flows = builder_.day_cash_flows_at(ns_.span()[prev]);
        }
        // Principal rows on the current date and curve points on the previous date are required
        // only for days that got this far; either missing raises KeyError with that date.
        if (!principal_days_.has(cur)) bridge::raise_key_error(dates_[cur]);
        if (!curves_.has_points(ns_.span()[prev])) bridge::raise_key_error(dates_[prev]);

        const bridge::ScopedTimer timer("calc_one_day_attribution_terms");
        const core::LinearCurve current_treasury = yields_.curve(current_yield);
        const core::LinearCurve previous_treasury = yields_.curve(previous_yield);
        curves_.start_day(ns_.span()[prev]);
        // Previous valuations and exposures come from prev, current valuations and principal
        // payments from cur.
        valuation_days_.place(prev, rows_.previous, "chinabond_valuations");
        valuation_days_.place(cur, rows_.current, "chinabond_valuations");
        exposure_days_.place(prev, rows_.exposure, "exposures");
        principal_days_.place(cur, rows_.principal, "principal_payments");
        std::vector<std::int32_t> flow_bonds;
        // flow_entry_ points each universe bond at its entry in the day's flows; builder bonds
        // outside the universe are dropped, and flow_bonds remembers which entries to reset.
        for (std::size_t k = 0; k < flows.size(); ++k) {
            const std::int32_t b = universe_bond_[flows.bonds[k]];
            if (b < 0) continue;
            flow_entry_[static_cast<std::size_t>(b)] = static_cast<std::int64_t>(k);
            flow_bonds.push_back(b);
        }
        day_terms(sources(flows, previous_treasury, current_treasury, previous_spot, current_spot), stacked_);
        // New stacked rows get code cur: e.g. 3 rows stacked on day 5 after 10 earlier rows set
        // codes 10 to 12 to 5.
        date_codes_.resize(stacked_.bonds.size(), static_cast<std::int32_t>(cur));
        // Restores every slot to -1 between days, the state place relies on to detect a bond twice
        // on one day.
        valuation_days_.clear(prev, rows_.previous);
        valuation_days_.clear(cur, rows_.current);
        exposure_days_.clear(prev, rows_.exposure);
        principal_days_.clear(cur, rows_.principal);
        for (const std::int32_t b : flow_bonds) flow_entry_[static_cast<std::size_t>(b)] = -1;
    }

    // The lambdas capture this and flows by reference, so the sources are valid only while
    // day_terms runs within day.
    DaySources sources(const DayCashFlows& flows, const core::LinearCurve& previous_treasury,
                       const core::LinearCurve& current_treasury, std::size_t previous_spot,
                       std::size_t current_spot) {
        return {
            columns_,
            rows_,
            information_bonds_,
            information_row_,
            [this, &flows](std::int32_t bond) {
                BondFlow flow;
                const std::int64_t k = flow_entry_[static_cast<std::size_t>(bond)];
                // A bond with no entry that day gets a default BondFlow, never marked listed.
                if (k < 0) return flow;
                const auto entry = static_cast<std::size_t>(k);
                flow.listed = true;
                flow.known = flows.known[entry];
                flow.regular = flows.regular[entry];
                flow.times = flows.times_of(entry);
                flow.amounts = flows.amounts_of(entry);
                return flow;
            },
            [this](std::int64_t previous_row) -> const core::LinearCurve& {
                const auto row = static_cast<std::size_t>(previous_row);
                // Each previous valuation row gets the curve of its curve code and name.
                return curves_.curve(curve_codes_[row], valuations_.curve_names, row);
            },
            previous_treasury,
            current_treasury,
            [this, previous_spot, current_spot] {
                // The spot change per key tenor is current minus previous rate, e.g. 2.10 to 2.25
                // gives 0.15, then handed to key_tenors_.move.
                const std::vector<double> before = spots_.rates(previous_spot), after = spots_.rates(current_spot);
                std::vector<double> change(after.size());
                for (std::size_t k = 0; k < change.size(); ++k) change[k] = after[k] - before[k];
                return key_tenors_.move(change);
            },
        };
    }

    void warn_no_exposure(std::size_t prev) {
        // The bond list text is built on the first warning and reused for later ones.
        if (!bonds_text_) bonds_text_ = text_of(tables_.basic_infos.attr("index"));
        global("analysis_context").attr("logger").attr("warning")("no exposure at date " + text_of(dates_[prev]) +
                                                                  " with " + *bonds_text_);
    }

    const WindowTables& tables_;
    CashFlowBuilder& builder_;
    py::list dates_;
    bridge::Int64Values ns_;
    TradingDays trading_;
    py::object universe_;
    std::size_t n_;
    RowsByDate valuation_days_, exposure_days_, principal_days_;
    std::vector<std::int64_t> information_row_;
    std::vector<std::int32_t> information_bonds_;
    std::vector<std::int32_t> universe_bond_;  // per builder bond, -1 outside the universe
    ValuationColumns valuations_;
    ExposureColumns exposures_;
    bridge::SeriesValues frequency_, principal_;
    TermColumns columns_;
    CurveTable yields_, spots_;
    KeyTenors key_tenors_;
    bridge::Int64Values curve_dates_;
    ValuationCurves curves_;
    std::vector<std::int32_t> curve_codes_;
    DayRows rows_;
    std::vector<std::int64_t> flow_entry_;  // per universe bond: its entry in the day's flows
    DayTerms stacked_;
    std::vector<std::int32_t> date_codes_;
    std::optional<std::string> bonds_text_;
};

}  // namespace

WindowTerms window_terms(const WindowTables& tables, CashFlowBuilder& builder, py::handle trading_dates) {
    return Window(tables, builder, trading_dates).run();
}

}  // namespace kestrum::attribution
